#pragma once
// NTLMv2 for the WinRM client: the three handshake messages, the session keys
// and the message signing and sealing that WinRM uses to encrypt SOAP bodies
// over plain HTTP. Only NTLMv2 with extended session security, 128-bit keys
// and key exchange is spoken; a server that does not agree to these is
// refused rather than answered with a weaker form.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "velmora/winrm/rc4.h"

namespace velmora::winrm::ntlm {

// A malformed or unacceptable NTLM message, or a failed signature check.
class NtlmError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Negotiate flags.
inline constexpr std::uint32_t NEGOTIATE_UNICODE = 0x00000001;
inline constexpr std::uint32_t NEGOTIATE_OEM = 0x00000002;
inline constexpr std::uint32_t REQUEST_TARGET = 0x00000004;
inline constexpr std::uint32_t NEGOTIATE_SIGN = 0x00000010;
inline constexpr std::uint32_t NEGOTIATE_SEAL = 0x00000020;
inline constexpr std::uint32_t NEGOTIATE_NTLM = 0x00000200;
inline constexpr std::uint32_t NEGOTIATE_ALWAYS_SIGN = 0x00008000;
inline constexpr std::uint32_t TARGET_TYPE_DOMAIN = 0x00010000;
inline constexpr std::uint32_t TARGET_TYPE_SERVER = 0x00020000;
inline constexpr std::uint32_t NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;
inline constexpr std::uint32_t NEGOTIATE_TARGET_INFO = 0x00800000;
inline constexpr std::uint32_t NEGOTIATE_VERSION = 0x02000000;
inline constexpr std::uint32_t NEGOTIATE_128 = 0x20000000;
inline constexpr std::uint32_t NEGOTIATE_KEY_EXCH = 0x40000000;
inline constexpr std::uint32_t NEGOTIATE_56 = 0x80000000;

// What this client asks for in its NEGOTIATE message.
inline constexpr std::uint32_t CLIENT_FLAGS =
    NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_SIGN | NEGOTIATE_SEAL | NEGOTIATE_NTLM | NEGOTIATE_ALWAYS_SIGN |
    NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_VERSION | NEGOTIATE_128 | NEGOTIATE_KEY_EXCH | NEGOTIATE_56;
// What the server's CHALLENGE must grant.
inline constexpr std::uint32_t REQUIRED_FLAGS = NEGOTIATE_UNICODE | NEGOTIATE_SIGN | NEGOTIATE_SEAL |
                                                NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_128 | NEGOTIATE_KEY_EXCH;

// Attribute/value pair ids of the target information.
enum AvId : std::uint16_t {
  MsvAvEOL = 0,
  MsvAvNbComputerName = 1,
  MsvAvNbDomainName = 2,
  MsvAvDnsComputerName = 3,
  MsvAvDnsDomainName = 4,
  MsvAvDnsTreeName = 5,
  MsvAvFlags = 6,
  MsvAvTimestamp = 7,
  MsvAvSingleHost = 8,
  MsvAvTargetName = 9,
  MsvAvChannelBindings = 10,
};
// MsvAvFlags bit: the AUTHENTICATE message carries a MIC.
inline constexpr std::uint32_t AV_FLAG_MIC_PRESENT = 0x00000002;

struct AvPair {
  std::uint16_t id = MsvAvEOL;
  QByteArray value;
};
using AvPairs = std::vector<AvPair>;

// Parses pairs up to the terminating MsvAvEOL (which is not returned);
// throws NtlmError when a pair runs past the end or the terminator is missing.
AvPairs parse_av_pairs(const QByteArray& data);
// The pairs followed by MsvAvEOL.
QByteArray serialize_av_pairs(const AvPairs& pairs);
const AvPair* find_av_pair(const AvPairs& pairs, std::uint16_t id);

// ---- primitives ----
QByteArray utf16le(const QString& text);
QString from_utf16le(const QByteArray& bytes);
QByteArray md5(const QByteArray& data);
QByteArray hmac_md5(const QByteArray& key, const QByteArray& data);
// MD4 of the password in UTF-16LE.
QByteArray nt_hash(const QString& password);
// The user name as Windows upper-cases it for NTOWFv2: one UTF-16 code unit
// at a time, each to its own upper case, so the length never changes ("ß"
// and ligatures such as "ﬁ" stay as they are; QString::toUpper would make
// "SS" and "FI" of them and so a key the host never computes).
QString upper_case_user(const QString& user);
// NTOWFv2: HMAC-MD5 keyed with the NT hash over UTF-16LE(upper(user) + domain).
QByteArray nt_owf_v2(const QString& password, const QString& user, const QString& domain);
QByteArray nt_owf_v2_from_hash(const QByteArray& nt_hash, const QString& user, const QString& domain);

// The value of the MsvAvChannelBindings pair: MD5 of the channel bindings
// structure (GSS-API's, with no initiator or acceptor address) that carries
// `application_data` (over TLS: "tls-server-end-point:" and the hash of the
// server's certificate).
QByteArray channel_bindings_hash(const QByteArray& application_data);

// The NTLMv2 client challenge structure ("temp"): version bytes, time (8 bytes,
// little-endian FILETIME), client challenge (8), the target information as
// given (already ending in MsvAvEOL) and four zero bytes.
QByteArray client_blob(const QByteArray& time, const QByteArray& client_challenge, const QByteArray& target_info);

struct V2Response {
  QByteArray nt_proof_str;           // 16 bytes
  QByteArray nt_challenge_response;  // NTProofStr followed by the blob
  QByteArray lm_challenge_response;  // LMv2: 16-byte HMAC and the client challenge
  QByteArray session_base_key;       // HMAC-MD5(ResponseKeyNT, NTProofStr)
};
V2Response compute_v2_response(const QByteArray& response_key_nt, const QByteArray& server_challenge,
                               const QByteArray& client_challenge, const QByteArray& time,
                               const QByteArray& target_info);

// Microsoft's FILETIME (100 ns ticks since 1601-01-01) as 8 little-endian bytes.
QByteArray filetime_now();

// ---- messages ----
struct Challenge {
  std::uint32_t flags = 0;
  QByteArray server_challenge;  // 8 bytes
  QString target_name;
  QByteArray target_info;  // raw, as sent
  AvPairs av_pairs;
};
Challenge parse_challenge(const QByteArray& message);

// "DOMAIN\user" gives the domain and the user; "user@domain" and "user" are
// sent as the user with an empty domain (the server resolves them).
struct Identity {
  QString user;
  QString domain;
};
Identity split_login(const QString& login);

// Fills the buffer with unpredictable bytes.
using RandomSource = std::function<void(void* out, std::size_t size)>;

// The client side of one handshake. Holds the NT hash, never the password.
class Client {
 public:
  // `random` supplies the client challenge and then the exported session
  // key (the platform's secure source when empty); `filetime` the time of the
  // response when the server sends none (the system clock when empty).
  Client(const QString& login, const QString& password, RandomSource random = {},
         std::function<QByteArray()> filetime = {});
  // The same from the NT hash (see nt_hash()), so that a caller who
  // authenticates again later need not keep the password.
  static Client from_nt_hash(const QString& login, const QByteArray& nt_hash, RandomSource random = {});

  QByteArray negotiate();
  // Builds the AUTHENTICATE message for the server's CHALLENGE; throws
  // NtlmError when the challenge is malformed or grants too little. With
  // `channel_bindings` (the application data of the channel the handshake
  // runs in) the response carries their MsvAvChannelBindings pair, which a
  // host that enforces Extended Protection requires.
  QByteArray authenticate(const QByteArray& challenge_message, const QByteArray& channel_bindings = {});

  // Valid after authenticate().
  const QByteArray& exported_session_key() const { return exported_session_key_; }
  std::uint32_t negotiated_flags() const { return negotiated_flags_; }
  bool mic_sent() const { return mic_sent_; }

 private:
  Client() = default;
  void random_bytes(void* out, std::size_t size);
  Identity identity_;
  QByteArray nt_hash_;
  RandomSource random_;
  std::function<QByteArray()> filetime_;
  QByteArray negotiate_message_;
  QByteArray exported_session_key_;
  std::uint32_t negotiated_flags_ = 0;
  bool mic_sent_ = false;
};

// ---- signing and sealing (extended session security, key exchange) ----
// Keys: MD5(ExportedSessionKey + the direction's magic constant + NUL).
QByteArray sign_key(const QByteArray& exported_session_key, bool client_to_server);
QByteArray seal_key(const QByteArray& exported_session_key, bool client_to_server);

// One side of an established session: seals what it sends and unseals what it
// receives, each direction with its own RC4 handle and sequence number.
class SealingContext {
 public:
  enum class Role { Client, Server };
  SealingContext(const QByteArray& exported_session_key, Role role);

  struct Sealed {
    QByteArray signature;  // 16 bytes: version 1, encrypted checksum, sequence number
    QByteArray data;       // the encrypted message, as long as the message
  };
  Sealed seal(const QByteArray& message);
  // Decrypts and checks the signature and the expected sequence number;
  // throws NtlmError when either is wrong.
  QByteArray unseal(const QByteArray& signature, const QByteArray& data);

  std::uint32_t send_sequence() const { return send_seq_; }
  std::uint32_t receive_sequence() const { return recv_seq_; }

 private:
  QByteArray send_sign_key_;
  QByteArray recv_sign_key_;
  Rc4 send_seal_;
  Rc4 recv_seal_;
  std::uint32_t send_seq_ = 0;
  std::uint32_t recv_seq_ = 0;
};

}  // namespace velmora::winrm::ntlm
