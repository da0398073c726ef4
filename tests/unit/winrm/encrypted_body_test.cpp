// The encrypted WinRM body against a byte-exact sample: the layout of the
// WS-Management protocol extensions filled with the sealing example of the
// NTLM document (section 4.2.4.4: key 0x55 x 16, "Plaintext" in UTF-16LE,
// sequence number 0). Both the client's framing and the fake service's
// separately written parser are held to it.
#include <gtest/gtest.h>

#include "fake_winrm.h"
#include "hex.h"
#include "velmora/winrm/errors.h"
#include "velmora/winrm/ntlm.h"
#include "velmora/winrm/transport.h"

using namespace velmora::winrm;
using velmora::test::hex;
using velmora::test::to_hex;

namespace {

// Both roles derive their keys from this one session key, so a Client and a Server context built
// from it can read each other's messages.
const QByteArray KEY = hex("55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55");
// Nine characters of two bytes each make 18 bytes, the number the body announces as Length=18.
const QByteArray PLAINTEXT = hex("50 00 6c 00 61 00 69 00 6e 00 74 00 65 00 78 00 74 00");

// Written out from the documented layout, byte by byte.
QByteArray expected_body() {
  QByteArray b;
  b += "--Encrypted Boundary\r\n";
  b += "\tContent-Type: application/HTTP-SPNEGO-session-encrypted\r\n";
  b += "\tOriginalContent: type=application/soap+xml;charset=UTF-8;Length=18\r\n";
  b += "--Encrypted Boundary\r\n";
  b += "\tContent-Type: application/octet-stream\r\n";
  // hex() returns a QByteArray that knows its size, so the zero bytes are appended too; a plain
  // char pointer would end at the first one.
  b += hex("10 00 00 00");                                            // signature length, little-endian
  b += hex("01 00 00 00 7f b3 8e c5 c5 5d 49 76 00 00 00 00");        // signature of 4.2.4.4
  // Sealing keeps the size, so 18 bytes stand here, and the closing boundary follows them with no
  // line break in between.
  b += hex("54 e5 01 65 bf 19 36 dc 99 60 20 c1 81 1b 0f 06 fb 5f");  // sealed data of 4.2.4.4
  b += "--Encrypted Boundary--\r\n";
  return b;
}

TEST(EncryptedBody, ClientBuildsTheExactSample) {
  // The context must be new: the sample is message number 0, and an earlier seal() would change
  // both signature and sealed bytes.
  ntlm::SealingContext client(KEY, ntlm::SealingContext::Role::Client);
  const QByteArray body = build_encrypted_body(client, PLAINTEXT);
  EXPECT_EQ(to_hex(body), to_hex(expected_body()));
}

TEST(EncryptedBody, FakeServiceBuildsTheExactSample) {
  // The Client role makes the fake's builder use the client-to-server keys of the sample.
  ntlm::SealingContext client(KEY, ntlm::SealingContext::Role::Client);
  EXPECT_EQ(to_hex(velmora::test::build_encrypted_body(client, PLAINTEXT)), to_hex(expected_body()));
}

TEST(EncryptedBody, FakeServiceParserReadsTheSample) {
  const velmora::test::EncryptedParts parts = velmora::test::parse_encrypted_body(expected_body());
  EXPECT_EQ(parts.original_length, 18);
  EXPECT_EQ(to_hex(parts.signature), "01 00 00 00 7f b3 8e c5 c5 5d 49 76 00 00 00 00");
  // The fake's parser only splits the body, so unsealing is a separate step. It takes the Server
  // role because the sample was sealed with the client's sending keys.
  ntlm::SealingContext server(KEY, ntlm::SealingContext::Role::Server);
  EXPECT_EQ(to_hex(server.unseal(parts.signature, parts.sealed)), to_hex(PLAINTEXT));
}

TEST(EncryptedBody, ClientParserReadsTheSample) {
  // A context of the receiving side for client-to-server messages.
  ntlm::SealingContext server(KEY, ntlm::SealingContext::Role::Server);
  EXPECT_EQ(to_hex(parse_encrypted_body(server, expected_body())), to_hex(PLAINTEXT));
}

TEST(EncryptedBody, ClientToleratesALineBreakBeforeTheClosingBoundary) {
  QByteArray body = expected_body();
  // Only the closing boundary has two dashes after the name, so the search passes over the two
  // opening ones.
  body.insert(body.indexOf("--Encrypted Boundary--"), "\r\n");
  ntlm::SealingContext server(KEY, ntlm::SealingContext::Role::Server);
  EXPECT_EQ(to_hex(parse_encrypted_body(server, body)), to_hex(PLAINTEXT));
}

// Covers the server-to-client direction, which the sample does not reach.
TEST(EncryptedBody, ClientReadsWhatTheFakeServiceSeals) {
  ntlm::SealingContext server(KEY, ntlm::SealingContext::Role::Server);
  ntlm::SealingContext client(KEY, ntlm::SealingContext::Role::Client);
  // The explicit size carries the data past the embedded zero byte; a size found by strlen would
  // stop after "reply ", at 18 bytes.
  const QByteArray soap("<s:Envelope>reply \x00\xff binary-safe</s:Envelope>", 43);
  EXPECT_EQ(parse_encrypted_body(client, velmora::test::build_encrypted_body(server, soap)), soap);
}

TEST(EncryptedBody, BrokenBodiesAreRefusedByBothParsers) {
  const QByteArray good = expected_body();
  struct Case {
    const char* name;
    QByteArray body;
  };
  QByteArray tampered = good;
  // Changes the first sealed byte from 0x54 to 0x55. The framing stays valid, so only the
  // signature check can notice it.
  tampered[tampered.indexOf(hex("54 e5 01 65"))] = 0x55;
  QByteArray bad_sig_len = good;
  // The field now says 12 while 16 signature bytes still follow.
  bad_sig_len.replace(bad_sig_len.indexOf(hex("10 00 00 00")), 4, hex("0c 00 00 00"));
  QByteArray long_length = good;
  // The body still holds 18 sealed bytes, so 19 claims one too many and 17 below one too few.
  long_length.replace("Length=18", "Length=19");
  QByteArray short_length = good;
  short_length.replace("Length=18", "Length=17");
  QByteArray no_close = good;
  no_close.chop(QByteArray("--Encrypted Boundary--\r\n").size());
  QByteArray wrong_protocol = good;
  wrong_protocol.replace("HTTP-SPNEGO-session-encrypted", "HTTP-Kerberos-session-encrypted");
  QByteArray wrong_part_type = good;
  wrong_part_type.replace("application/octet-stream", "application/soap+xml");
  const Case cases[] = {
      {"altered data", tampered},
      {"signature length 12", bad_sig_len},
      {"length too long", long_length},
      {"length too short", short_length},
      {"no closing boundary", no_close},
      {"other protocol", wrong_protocol},
      {"second part not an octet stream", wrong_part_type},
      {"empty", QByteArray()},
  };
  for (const Case& c : cases) {
    // A new context per case keeps each body the first message, so a refusal cannot come from
    // state left by the case before.
    ntlm::SealingContext server(KEY, ntlm::SealingContext::Role::Server);
    EXPECT_THROW(parse_encrypted_body(server, c.body), WinRMProtocolError) << "client: " << c.name;
    // The fake's parser checks framing only (its caller checks the signature).
    if (std::string(c.name) != "altered data") {
      EXPECT_THROW(velmora::test::parse_encrypted_body(c.body), std::runtime_error) << "fake: " << c.name;
    }
  }
}

}  // namespace
