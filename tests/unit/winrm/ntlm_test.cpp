// NTLM against the worked example of Microsoft's NTLM document (section 4.2:
// the common values of 4.2.1 and the NTLMv2 results of 4.2.4), plus the
// properties the WinRM session relies on.
#include "velmora/winrm/ntlm.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <cstring>

#include "hex.h"

using namespace velmora::winrm::ntlm;
using velmora::test::hex;
using velmora::test::to_hex;

namespace {

// 4.2.1 common values.
const QString USER = QStringLiteral("User");
const QString DOMAIN = QStringLiteral("Domain");
const QString PASSWORD = QStringLiteral("Password");
const QByteArray RANDOM_SESSION_KEY = hex("55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55");
const QByteArray TIME = hex("00 00 00 00 00 00 00 00");
const QByteArray CLIENT_CHALLENGE = hex("aa aa aa aa aa aa aa aa");
const QByteArray SERVER_CHALLENGE = hex("01 23 45 67 89 ab cd ef");

// 4.2.4: the target information of the example (NetBIOS domain "Domain",
// NetBIOS computer "Server", terminator).
const QByteArray TARGET_INFO =
    hex("02 00 0c 00 44 00 6f 00 6d 00 61 00 69 00 6e 00"
        "01 00 0c 00 53 00 65 00 72 00 76 00 65 00 72 00"
        "00 00 00 00");

// 4.2.4 results.
const char* const NTOWFV2 = "0c 86 8a 40 3b fd 7a 93 a3 00 1e f2 2e f0 2e 3f";
const char* const SESSION_BASE_KEY = "8d e4 0c ca db c1 4a 82 f1 5c b0 ad 0d e9 5c a3";
const char* const LMV2_RESPONSE = "86 c3 50 97 ac 9c ec 10 25 54 76 4a 57 cc cc 19 aa aa aa aa aa aa aa aa";
const char* const NT_PROOF_STR = "68 cd 0a b8 51 e5 1c 96 aa bc 92 7b eb ef 6a 1c";
const char* const ENCRYPTED_SESSION_KEY = "c5 da d2 54 4f c9 79 90 94 ce 1c e9 0b c9 d0 3e";
// 4.2.4.4: keys and sealing of "Plaintext" (UTF-16LE) with sequence number 0.
const char* const CLIENT_SEAL_KEY = "59 f6 00 97 3c c4 96 0a 25 48 0a 7c 19 6e 4c 58";
const char* const CLIENT_SIGN_KEY = "47 88 dc 86 1b 47 82 f3 5d 43 fd 98 fe 1a 2d 39";
const char* const SEALED_PLAINTEXT = "54 e5 01 65 bf 19 36 dc 99 60 20 c1 81 1b 0f 06 fb 5f";
const char* const SIGNATURE = "01 00 00 00 7f b3 8e c5 c5 5d 49 76 00 00 00 00";

// The blob ("temp") laid out as the document defines it: response versions,
// six zero bytes, time, client challenge, four zero bytes, target
// information, four zero bytes.
QByteArray expected_temp() {
  // Comes to 8 + 8 + 8 + 4 + 36 + 4 = 68 bytes, with the target information starting at byte 28.
  // Later tests cut the blob at these positions.
  return hex("01 01 00 00 00 00 00 00") + TIME + CLIENT_CHALLENGE + hex("00 00 00 00") + TARGET_INFO +
         hex("00 00 00 00");
}

// The example's CHALLENGE message, built field by field: flags 0xe28a8233,
// target name "Server" at 56, target information at 68.
QByteArray example_challenge() {
  // Offsets the tests patch: message type at 8, target name offset at 16, flags at 20, target
  // information length at 40 and its maximum at 42. The fixed part is 56 bytes, the name takes 12
  // and the target information 36, so the message is 104 bytes long and ends with the target
  // information.
  return hex("4e 54 4c 4d 53 53 50 00 02 00 00 00 0c 00 0c 00 38 00 00 00 33 82 8a e2") + SERVER_CHALLENGE +
         hex("00 00 00 00 00 00 00 00 24 00 24 00 44 00 00 00 06 00 70 17 00 00 00 0f") +
         utf16le(QStringLiteral("Server")) + TARGET_INFO;
}

// Hands out the given bytes in order, as the client asks for randomness.
RandomSource scripted_random(QByteArray bytes) {
  // The lambda holds the remaining bytes through a shared pointer, so copies of it draw from one
  // queue instead of each starting over.
  auto state = std::make_shared<QByteArray>(std::move(bytes));
  return [state](void* out, std::size_t n) {
    // Works here because the lambda returns void, which ASSERT macros require. On failure it
    // returns early and leaves the output unfilled.
    ASSERT_GE(static_cast<std::size_t>(state->size()), n) << "the client asked for more randomness than expected";
    std::memcpy(out, state->constData(), n);
    // Dropping the used bytes makes the order of requests matter: the tests queue 8 bytes of
    // client challenge and then 16 of session key.
    state->remove(0, static_cast<int>(n));
  };
}

// Reads a little-endian number from the highest byte down: 33 82 8a e2 gives 0xe28a8233. The cast
// to an unsigned byte stops values from 0x80 up from being sign-extended over the rest. Four bytes
// must be present from the given position.
std::uint32_t get32(const QByteArray& b, int at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// A (length, offset) field of an AUTHENTICATE message, read independently.
QByteArray field_at(const QByteArray& message, int at) {
  // The length is 16 bits; the maximum length in the next two bytes is skipped, and the offset
  // starts at byte 4 of the field. The CHALLENGE uses the same form: at 40 the example has 24 00
  // 24 00 44 00 00 00, so 36 bytes at offset 68.
  const int length = static_cast<std::uint8_t>(message[at]) | (static_cast<std::uint8_t>(message[at + 1]) << 8);
  return message.mid(static_cast<int>(get32(message, at + 4)), length);
}

TEST(NtlmVectors, NtOwfV2) { EXPECT_EQ(to_hex(nt_owf_v2(PASSWORD, USER, DOMAIN)), NTOWFV2); }

// Windows upper-cases the user name for NTOWFv2 one UTF-16 unit at a time:
// a character without a one-unit capital (ß, the ligature ﬁ) stays as it
// is. The key is computed here from MD4 and HMAC-MD5 over the UTF-16LE bytes
// written out by hand, and the client's own NT proof is checked against it.
TEST(NtlmVectors, UserNamesAreUpperCasedOneUnitAtATime) {
  struct Case {
    QString user;
    QByteArray identity;  // UTF-16LE of upper(user) + "Domain"
  };
  // Only the user name is upper-cased; the domain goes into the key as typed.
  const QByteArray domain = hex("44 00 6f 00 6d 00 61 00 69 00 6e 00");
  for (const Case& c : {
           Case{QStringLiteral("stra\u00dfe"), hex("53 00 54 00 52 00 41 00 df 00 45 00")},
           Case{QStringLiteral("\ufb01le"), hex("01 fb 4c 00 45 00")},
           Case{QStringLiteral("\u00e9mile"), hex("c9 00 4d 00 49 00 4c 00 45 00")},
           Case{QStringLiteral("User"), hex("55 00 53 00 45 00 52 00")},
       }) {
    SCOPED_TRACE(c.user.toStdString());
    // MD4 over "Password" in UTF-16LE, the key for the HMAC over user and domain below.
    const QByteArray nt =
        QCryptographicHash::hash(hex("50 00 61 00 73 00 73 00 77 00 6f 00 72 00 64 00"), QCryptographicHash::Md4);
    const QByteArray key = QMessageAuthenticationCode::hash(c.identity + domain, nt, QCryptographicHash::Md5);
    EXPECT_EQ(to_hex(nt_owf_v2(PASSWORD, c.user, DOMAIN)), to_hex(key));
    // Full Unicode upper-casing would fail here: "straße" has 6 units but would become "STRASSE"
    // with 7.
    EXPECT_EQ(upper_case_user(c.user).size(), c.user.size());

    Client client(QStringLiteral("Domain\\") + c.user, PASSWORD, scripted_random(CLIENT_CHALLENGE + RANDOM_SESSION_KEY),
                  [] { return TIME; });
    client.negotiate();
    // Field 20 is the NT response: a 16-byte proof followed by the blob it covers.
    const QByteArray response = field_at(client.authenticate(example_challenge()), 20);
    // The blob is taken from the client's own message, so this checks the key behind the proof,
    // not the layout of the blob.
    const QByteArray proof =
        QMessageAuthenticationCode::hash(SERVER_CHALLENGE + response.mid(16), key, QCryptographicHash::Md5);
    EXPECT_EQ(to_hex(response.left(16)), to_hex(proof));
  }
}

TEST(NtlmVectors, ResponsesAndSessionBaseKey) {
  // Starts from the documented NTOWFv2 value rather than a computed one, so a fault in the key
  // derivation cannot show up here.
  const V2Response r = compute_v2_response(hex(NTOWFV2), SERVER_CHALLENGE, CLIENT_CHALLENGE, TIME, TARGET_INFO);
  EXPECT_EQ(to_hex(r.nt_proof_str), NT_PROOF_STR);
  EXPECT_EQ(to_hex(r.nt_challenge_response), to_hex(hex(NT_PROOF_STR) + expected_temp()));
  EXPECT_EQ(to_hex(r.lm_challenge_response), LMV2_RESPONSE);
  EXPECT_EQ(to_hex(r.session_base_key), SESSION_BASE_KEY);
}

TEST(NtlmVectors, SigningAndSealingKeys) {
  // The vectors show that true selects the client-to-server keys.
  EXPECT_EQ(to_hex(seal_key(RANDOM_SESSION_KEY, true)), CLIENT_SEAL_KEY);
  EXPECT_EQ(to_hex(sign_key(RANDOM_SESSION_KEY, true)), CLIENT_SIGN_KEY);
  // The other direction uses other keys.
  EXPECT_NE(to_hex(seal_key(RANDOM_SESSION_KEY, false)), CLIENT_SEAL_KEY);
  EXPECT_NE(to_hex(sign_key(RANDOM_SESSION_KEY, false)), CLIENT_SIGN_KEY);
}

TEST(NtlmVectors, SealsThePlaintextOfTheExample) {
  SealingContext client(RANDOM_SESSION_KEY, SealingContext::Role::Client);
  const SealingContext::Sealed s = client.seal(utf16le(QStringLiteral("Plaintext")));
  EXPECT_EQ(to_hex(s.data), SEALED_PLAINTEXT);
  EXPECT_EQ(to_hex(s.signature), SIGNATURE);
  // The number is used first and then advanced: the signature ends in sequence number 0, and the
  // next message will carry 1.
  EXPECT_EQ(client.send_sequence(), 1u);
}

// The whole client handshake against the example CHALLENGE, with the
// example's client challenge, random session key and time.
TEST(NtlmVectors, AuthenticateMessageCarriesTheExampleResults) {
  Client client(QStringLiteral("Domain\\User"), PASSWORD, scripted_random(CLIENT_CHALLENGE + RANDOM_SESSION_KEY),
                [] { return TIME; });
  const QByteArray negotiate = client.negotiate();
  // The size 12 is needed because the literal holds zero bytes: 8 of signature, then the message
  // type as a 32-bit number.
  ASSERT_TRUE(negotiate.startsWith(QByteArray("NTLMSSP\0\x01\0\0\0", 12)));
  EXPECT_EQ(get32(negotiate, 12), CLIENT_FLAGS);

  // The fields read below sit at fixed places in the message: LM response at 12, NT response at
  // 20, domain at 28, user at 36, encrypted session key at 52, flags at 60 and the MIC in the 16
  // bytes from 72.
  const QByteArray auth = client.authenticate(example_challenge());
  ASSERT_TRUE(auth.startsWith(QByteArray("NTLMSSP\0\x03\0\0\0", 12)));
  EXPECT_EQ(to_hex(field_at(auth, 12)), LMV2_RESPONSE);  // no server timestamp: LMv2 is sent
  EXPECT_EQ(to_hex(field_at(auth, 20)), to_hex(hex(NT_PROOF_STR) + expected_temp()));
  EXPECT_EQ(from_utf16le(field_at(auth, 28)), DOMAIN);
  // The name is sent as typed, although its upper-cased form goes into the key.
  EXPECT_EQ(from_utf16le(field_at(auth, 36)), USER);
  EXPECT_EQ(to_hex(field_at(auth, 52)), ENCRYPTED_SESSION_KEY);
  EXPECT_EQ(to_hex(auth.mid(72, 16)), to_hex(QByteArray(16, '\0')));  // no MIC without a timestamp
  EXPECT_FALSE(client.mic_sent());
  // The exported key is the random one itself; the message carries it only in the encrypted form
  // checked above.
  EXPECT_EQ(to_hex(client.exported_session_key()), to_hex(RANDOM_SESSION_KEY));
  // The client answers with the flags both sides have set.
  EXPECT_EQ(get32(auth, 60), 0xe28a8233u & CLIENT_FLAGS);

  // Ties the handshake to the sealing: the key the client exports must reproduce the example's
  // signature.
  SealingContext sealing(client.exported_session_key(), SealingContext::Role::Client);
  EXPECT_EQ(to_hex(sealing.seal(utf16le(QStringLiteral("Plaintext"))).signature), SIGNATURE);
}

TEST(NtlmClient, ServerTimestampBringsAMicAndZeroLmResponse) {
  const QByteArray stamp = hex("00 11 22 33 44 55 66 77");
  AvPairs pairs = parse_av_pairs(TARGET_INFO);
  // The parsed list leaves out the terminator, so the new pair lands before the one the serializer
  // writes.
  pairs.push_back({MsvAvTimestamp, stamp});
  const QByteArray info = serialize_av_pairs(pairs);
  QByteArray challenge = example_challenge();
  // The target information is the last part of the message, so it can be swapped for a longer one
  // while its offset of 68 stays right.
  challenge.chop(TARGET_INFO.size());
  challenge.append(info);
  // The new pair adds 4 + 8 bytes to the 36, giving 48. That fits in the low byte, so the high
  // bytes at 41 and 43 can stay zero.
  challenge[40] = static_cast<char>(info.size());
  challenge[42] = static_cast<char>(info.size());

  // No clock is passed in this test; the time in the blob has to be the server's.
  Client client(QStringLiteral("Domain\\User"), PASSWORD, scripted_random(CLIENT_CHALLENGE + RANDOM_SESSION_KEY));
  const QByteArray negotiate = client.negotiate();
  QByteArray auth = client.authenticate(challenge);
  ASSERT_TRUE(client.mic_sent());
  EXPECT_EQ(to_hex(field_at(auth, 12)), to_hex(QByteArray(24, '\0')));

  // The blob uses the server's time and announces the MIC in MsvAvFlags.
  const QByteArray nt = field_at(auth, 20);
  // Skips the 16-byte proof and the 8 bytes of versions and zeros ahead of the time.
  EXPECT_EQ(to_hex(nt.mid(16 + 8, 8)), to_hex(stamp));
  // The target information starts 28 bytes into the blob. The slice still has the blob's four
  // closing zero bytes after the pairs' own terminator.
  const AvPairs sent = parse_av_pairs(nt.mid(16 + 28));
  const AvPair* flags = find_av_pair(sent, MsvAvFlags);
  ASSERT_NE(flags, nullptr);
  // Masked, so that other bits in the value do not matter.
  EXPECT_EQ(get32(flags->value, 0) & AV_FLAG_MIC_PRESENT, AV_FLAG_MIC_PRESENT);
  ASSERT_NE(find_av_pair(sent, MsvAvTimestamp), nullptr);

  // The MIC binds the three messages, computed with the MIC field zeroed.
  const QByteArray mic = auth.mid(72, 16);
  // The MIC must be copied out before this line overwrites it.
  std::memset(auth.data() + 72, 0, 16);
  // The HMAC runs over the messages in the order they were sent, and needs the challenge exactly
  // as the client received it, with the timestamp added.
  EXPECT_EQ(to_hex(mic), to_hex(hmac_md5(RANDOM_SESSION_KEY, negotiate + challenge + auth)));
}

TEST(NtlmClient, RefusesAServerThatGrantsNoSealingOrKeyExchange) {
  // Each flag is removed on its own, so every one of them must be enough to cause the refusal.
  for (std::uint32_t drop : {NEGOTIATE_SEAL, NEGOTIATE_KEY_EXCH, NEGOTIATE_128, NEGOTIATE_EXTENDED_SESSIONSECURITY}) {
    QByteArray challenge = example_challenge();
    const std::uint32_t flags = 0xe28a8233u & ~drop;
    // Writes the flags back at offset 20, lowest byte first. Without NEGOTIATE_SEAL (0x20) they
    // are 0xe28a8213, so byte 20 becomes 0x13.
    for (int i = 0; i < 4; ++i) challenge[20 + i] = static_cast<char>((flags >> (8 * i)) & 0xff);
    Client client(QStringLiteral("User"), PASSWORD, scripted_random(CLIENT_CHALLENGE + RANDOM_SESSION_KEY));
    client.negotiate();
    EXPECT_THROW(client.authenticate(challenge), NtlmError) << std::hex << drop;
  }
}

TEST(NtlmMessages, ChallengeFieldsAreRead) {
  const Challenge c = parse_challenge(example_challenge());
  EXPECT_EQ(c.flags, 0xe28a8233u);
  EXPECT_EQ(to_hex(c.server_challenge), to_hex(SERVER_CHALLENGE));
  EXPECT_EQ(c.target_name, QStringLiteral("Server"));
  // Two pairs, as the terminator is not kept as one. ASSERT stops the test before the indexing
  // below if the count is wrong.
  ASSERT_EQ(c.av_pairs.size(), 2u);
  EXPECT_EQ(c.av_pairs[0].id, MsvAvNbDomainName);
  EXPECT_EQ(from_utf16le(c.av_pairs[0].value), DOMAIN);
  EXPECT_EQ(from_utf16le(find_av_pair(c.av_pairs, MsvAvNbComputerName)->value), QStringLiteral("Server"));
}

TEST(NtlmMessages, MalformedChallengesAreRejected) {
  const QByteArray good = example_challenge();
  struct Case {
    const char* name;
    QByteArray message;
  };
  QByteArray wrong_type = good;
  // Turns the CHALLENGE (type 2) into the type of an AUTHENTICATE message.
  wrong_type[8] = 3;
  QByteArray name_out_of_bounds = good;
  // Moves the target name to offset 240, past the end of the 104-byte message.
  name_out_of_bounds[16] = static_cast<char>(0xf0);
  QByteArray info_too_long = good;
  // Claims 127 bytes from offset 68, where only 36 are left.
  info_too_long[40] = 0x7f;
  QByteArray no_info = good;
  no_info[40] = 0;
  no_info[41] = 0;
  QByteArray unterminated = good;
  unterminated.chop(4);
  // With the terminator cut off, the length is lowered from 36 to 32 so that the field still fits
  // the message and only the missing terminator is wrong.
  unterminated[40] = 32;
  // "short" ends right before the target information field at 40.
  const Case cases[] = {
      {"short", good.left(40)},
      {"signature", QByteArray("NTLMSSX").append(good.mid(7))},
      {"type", wrong_type},
      {"name out of bounds", name_out_of_bounds},
      {"info too long", info_too_long},
      {"no target info", no_info},
      {"unterminated pairs", unterminated},
  };
  for (const Case& c : cases) EXPECT_THROW(parse_challenge(c.message), NtlmError) << c.name;
}

TEST(NtlmMessages, AvPairsRoundTripAndOverrunsAreRejected) {
  EXPECT_EQ(to_hex(serialize_av_pairs(parse_av_pairs(TARGET_INFO))), to_hex(TARGET_INFO));
  // The header announces 12 bytes of value but only two follow; the next case breaks off inside
  // the 4-byte header itself.
  EXPECT_THROW(parse_av_pairs(hex("02 00 0c 00 44 00")), NtlmError);
  EXPECT_THROW(parse_av_pairs(hex("02 00")), NtlmError);
  EXPECT_TRUE(parse_av_pairs(hex("00 00 00 00")).empty());
}

TEST(NtlmMessages, LoginForms) {
  struct Case {
    const char* login;
    const char* user;
    const char* domain;
  };
  // A backslash separates domain from user, and "." is kept as a domain. A name with @ stays whole
  // as the user, with an empty domain.
  const Case cases[] = {
      {"CORP\\admin", "admin", "CORP"},
      {"admin@corp.example", "admin@corp.example", ""},
      {"admin", "admin", ""},
      {".\\admin", "admin", "."},
  };
  for (const Case& c : cases) {
    const Identity id = split_login(QString::fromUtf8(c.login));
    EXPECT_EQ(id.user, QString::fromUtf8(c.user)) << c.login;
    EXPECT_EQ(id.domain, QString::fromUtf8(c.domain)) << c.login;
  }
}

// ---- the sealed session between the two roles ----

TEST(NtlmSealing, EachSideUnsealsTheOthersMessagesInOrder) {
  SealingContext client(RANDOM_SESSION_KEY, SealingContext::Role::Client);
  SealingContext server(RANDOM_SESSION_KEY, SealingContext::Role::Server);
  // Several rounds show that the cipher state and the sequence numbers of each direction carry on
  // from message to message and do not disturb the other direction.
  for (int i = 0; i < 3; ++i) {
    const QByteArray request = QByteArray("request ") + QByteArray::number(i);
    const auto up = client.seal(request);
    EXPECT_NE(up.data, request);
    EXPECT_EQ(server.unseal(up.signature, up.data), request);
    const QByteArray reply = QByteArray("reply ") + QByteArray::number(i);
    const auto down = server.seal(reply);
    EXPECT_EQ(client.unseal(down.signature, down.data), reply);
  }
  EXPECT_EQ(client.send_sequence(), 3u);
  EXPECT_EQ(client.receive_sequence(), 3u);
}

TEST(NtlmSealing, AlteredMessageIsRejected) {
  SealingContext client(RANDOM_SESSION_KEY, SealingContext::Role::Client);
  SealingContext server(RANDOM_SESSION_KEY, SealingContext::Role::Server);
  auto sealed = client.seal(QByteArray("<Envelope/>"));
  // Flipping one bit is sure to change the byte, whatever the sealed value is.
  sealed.data[3] = static_cast<char>(sealed.data[3] ^ 0x01);
  EXPECT_THROW(server.unseal(sealed.signature, sealed.data), NtlmError);
}

TEST(NtlmSealing, ReplayedOrSkippedMessageIsRejected) {
  SealingContext client(RANDOM_SESSION_KEY, SealingContext::Role::Client);
  SealingContext server(RANDOM_SESSION_KEY, SealingContext::Role::Server);
  const auto first = client.seal(QByteArray("one"));
  const auto second = client.seal(QByteArray("two"));
  // The server still expects sequence number 0, but this message was sealed as number 1.
  EXPECT_THROW(server.unseal(second.signature, second.data), NtlmError);

  // Starts again with a new context, as the one above has already been given a message out of
  // order.
  SealingContext fresh(RANDOM_SESSION_KEY, SealingContext::Role::Server);
  EXPECT_EQ(fresh.unseal(first.signature, first.data), QByteArray("one"));
  // After the first success number 1 is expected, so the same message with number 0 no longer
  // fits.
  EXPECT_THROW(fresh.unseal(first.signature, first.data), NtlmError);
}

TEST(NtlmSealing, OwnDirectionCannotBeUnsealedAsTheOther) {
  // A reflected message (the client's own output fed back to it) fails.
  SealingContext client(RANDOM_SESSION_KEY, SealingContext::Role::Client);
  // A separate context seals the message, so both are at sequence number 0 and the refusal comes
  // from the keys of the direction.
  SealingContext other(RANDOM_SESSION_KEY, SealingContext::Role::Client);
  const auto sealed = other.seal(QByteArray("reflected"));
  EXPECT_THROW(client.unseal(sealed.signature, sealed.data), NtlmError);
}

}  // namespace
