/*
 * Implements the client side of an NTLMv2 handshake and the signing and encryption of the messages
 * that follow it. Client::negotiate() must run first, because authenticate() needs the stored
 * first message for its integrity code. authenticate() parses the server's challenge, derives the
 * response from the NT hash and the edited target information, and leaves a random exported
 * session key. SealingContext derives separate signing and sealing keys for each direction from
 * that key. Both ends must then process messages in the same order, as the RC4 keystreams and
 * sequence numbers run on from message to message.
 */
#include "velmora/winrm/ntlm.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <chrono>
#include <cstring>

#include "velmora/winrm/random_source.h"

namespace velmora::winrm::ntlm {
namespace {

// The length is given so that the terminating NUL counts as the eighth byte; without it the array
// would stop at seven.
const QByteArray SIGNATURE("NTLMSSP\0", 8);
constexpr int NEGOTIATE_TYPE = 1;
constexpr int CHALLENGE_TYPE = 2;
constexpr int AUTHENTICATE_TYPE = 3;
// 8 bytes of signature, 4 of type, six 8-byte fields, 4 of flags, 8 of version and 16 of MIC make
// 88. The MIC therefore starts at 88 - 16 = 72. Both numbers must follow the layout written in
// authenticate().
constexpr int AUTHENTICATE_HEADER = 88;  // fixed fields, version and MIC
constexpr int MIC_OFFSET = 72;

// Reads little-endian, so 34 12 gives 0x1234. The bytes go through uint8_t because a signed char
// of 0x80 or more would spread its sign bit over the result. Neither reader checks bounds; callers
// test the size first.
std::uint16_t get16(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
std::uint32_t get32(const QByteArray& b, int at) {
  return static_cast<std::uint32_t>(get16(b, at)) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}
void put16(QByteArray& b, std::uint16_t v) {
  b.append(static_cast<char>(v & 0xff));
  b.append(static_cast<char>(v >> 8));
}
void put32(QByteArray& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v & 0xffff));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
QByteArray le32(std::uint32_t v) {
  QByteArray b;
  put32(b, v);
  return b;
}

// A (length, maximum length, offset) field of a message header.
QByteArray field(int length, int offset) {
  QByteArray b;
  put16(b, static_cast<std::uint16_t>(length));
  put16(b, static_cast<std::uint16_t>(length));
  put32(b, static_cast<std::uint32_t>(offset));
  return b;
}

QByteArray read_field(const QByteArray& message, int at, const char* what) {
  if (message.size() < at + 8) throw NtlmError(std::string("NTLM message too short for its ") + what);
  const int length = get16(message, at);
  const std::uint32_t offset = get32(message, at + 4);
  // An empty field returns before its offset is looked at, so an offset that points nowhere does
  // no harm here.
  if (length == 0) return {};
  // The length is compared with what remains behind the offset, because adding two values from the
  // message could wrap around. In a 100-byte message, offset 96 with length 8 fails, as only 4
  // bytes remain.
  if (offset > static_cast<std::uint32_t>(message.size()) ||
      static_cast<std::uint32_t>(length) > static_cast<std::uint32_t>(message.size()) - offset)
    throw NtlmError(std::string("NTLM message field out of bounds: ") + what);
  return message.mid(static_cast<int>(offset), length);
}

// Windows 10 build 17763, NTLM revision 15: informational only.
QByteArray version_field() { return QByteArray("\x0a\x00\x63\x45\x00\x00\x00\x0f", 8); }

}  // namespace

// Each pair is a 16-bit id, a 16-bit length and the value. The bytes 02 00 04 00 41 00 42 00 00 00
// 00 00 move the position from 0 to 4 to 8 and give one pair with id 2; the terminator then ends
// the loop at 12. Bytes behind the terminator are ignored.
AvPairs parse_av_pairs(const QByteArray& data) {
  AvPairs pairs;
  int at = 0;
  while (true) {
    if (at + 4 > data.size()) throw NtlmError("NTLM target information is not terminated");
    const std::uint16_t id = get16(data, at);
    const int length = get16(data, at + 2);
    at += 4;
    if (id == MsvAvEOL) return pairs;
    if (at + length > data.size()) throw NtlmError("NTLM target information pair runs past its end");
    pairs.push_back({id, data.mid(at, length)});
    at += length;
  }
}

QByteArray serialize_av_pairs(const AvPairs& pairs) {
  QByteArray out;
  for (const AvPair& p : pairs) {
    // A terminator inside the list would make a reader stop there and miss the pairs after it, so
    // the only one written is the one at the end.
    if (p.id == MsvAvEOL) continue;
    put16(out, p.id);
    put16(out, static_cast<std::uint16_t>(p.value.size()));
    out.append(p.value);
  }
  put16(out, MsvAvEOL);
  put16(out, 0);
  return out;
}

// The pointer refers into the caller's vector and is invalid once that vector grows.
const AvPair* find_av_pair(const AvPairs& pairs, std::uint16_t id) {
  for (const AvPair& p : pairs)
    if (p.id == id) return &p;
  return nullptr;
}

QByteArray utf16le(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 2);
  for (QChar c : text) put16(out, c.unicode());
  return out;
}

QString from_utf16le(const QByteArray& bytes) {
  QString out;
  // A trailing odd byte is dropped.
  for (int i = 0; i + 1 < bytes.size(); i += 2) out.append(QChar(get16(bytes, i)));
  return out;
}

QByteArray md5(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }

QByteArray hmac_md5(const QByteArray& key, const QByteArray& data) {
  return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Md5);
}

QByteArray nt_hash(const QString& password) {
  return QCryptographicHash::hash(utf16le(password), QCryptographicHash::Md4);
}

QString upper_case_user(const QString& user) {
  QString out = user;
  for (QChar& c : out) c = c.toUpper();
  return out;
}

// Only the user name is upper-cased; the domain enters the key as the caller wrote it, so its
// letter case matters.
QByteArray nt_owf_v2_from_hash(const QByteArray& hash, const QString& user, const QString& domain) {
  return hmac_md5(hash, utf16le(upper_case_user(user) + domain));
}

QByteArray nt_owf_v2(const QString& password, const QString& user, const QString& domain) {
  return nt_owf_v2_from_hash(nt_hash(password), user, domain);
}

QByteArray client_blob(const QByteArray& time, const QByteArray& client_challenge, const QByteArray& target_info) {
  QByteArray temp("\x01\x01\x00\x00\x00\x00\x00\x00", 8);
  temp.append(time);
  temp.append(client_challenge);
  temp.append(QByteArray(4, '\0'));
  temp.append(target_info);
  temp.append(QByteArray(4, '\0'));
  return temp;
}

// The proof covers the server's challenge and the whole blob, and the blob is sent behind it so
// that the server can repeat the calculation. The LM response has 16 + 8 = 24 bytes. The session
// base key depends on the proof and so differs for each challenge.
V2Response compute_v2_response(const QByteArray& response_key_nt, const QByteArray& server_challenge,
                               const QByteArray& client_challenge, const QByteArray& time,
                               const QByteArray& target_info) {
  V2Response r;
  const QByteArray temp = client_blob(time, client_challenge, target_info);
  r.nt_proof_str = hmac_md5(response_key_nt, server_challenge + temp);
  r.nt_challenge_response = r.nt_proof_str + temp;
  // ResponseKeyLM equals ResponseKeyNT in NTLMv2.
  r.lm_challenge_response = hmac_md5(response_key_nt, server_challenge + client_challenge) + client_challenge;
  r.session_base_key = hmac_md5(response_key_nt, r.nt_proof_str);
  return r;
}

QByteArray filetime_now() {
  using namespace std::chrono;
  const auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // Nanoseconds divided by 100 give FILETIME ticks; the constant is the 11644473600 seconds
  // between 1601 and 1970 in those ticks. The low half is written first to give eight
  // little-endian bytes.
  const std::uint64_t ticks = static_cast<std::uint64_t>(since_unix / 100) + 116444736000000000ULL;
  QByteArray b;
  put32(b, static_cast<std::uint32_t>(ticks & 0xffffffffULL));
  put32(b, static_cast<std::uint32_t>(ticks >> 32));
  return b;
}

Challenge parse_challenge(const QByteArray& message) {
  // The last header field read below starts at byte 40 and is 8 bytes long, so 48 bytes cover
  // every fixed read in this method.
  if (message.size() < 48) throw NtlmError("NTLM CHALLENGE message too short");
  if (!message.startsWith(SIGNATURE)) throw NtlmError("not an NTLM message");
  if (get32(message, 8) != CHALLENGE_TYPE) throw NtlmError("expected an NTLM CHALLENGE message");
  Challenge c;
  c.flags = get32(message, 20);
  c.server_challenge = message.mid(24, 8);
  const QByteArray name = read_field(message, 12, "target name");
  c.target_name = (c.flags & NEGOTIATE_UNICODE) ? from_utf16le(name) : QString::fromLatin1(name);
  c.target_info = read_field(message, 40, "target information");
  if (c.target_info.isEmpty()) throw NtlmError("NTLM CHALLENGE carries no target information (NTLMv2 needs it)");
  c.av_pairs = parse_av_pairs(c.target_info);
  return c;
}

Identity split_login(const QString& login) {
  // The split is at the first backslash. A login without one, including "user@domain", stays whole
  // as the user name.
  const int slash = login.indexOf(QLatin1Char('\\'));
  if (slash >= 0) return {login.mid(slash + 1), login.left(slash)};
  return {login, QString()};
}

Client::Client(const QString& login, const QString& password, RandomSource random, std::function<QByteArray()> filetime)
    : identity_(split_login(login)),
      nt_hash_(nt_hash(password)),
      random_(std::move(random)),
      filetime_(std::move(filetime)) {}

// filetime_ stays empty here, so the system clock supplies the time when the server sends no
// timestamp.
Client Client::from_nt_hash(const QString& login, const QByteArray& hash, RandomSource random) {
  Client c;
  c.identity_ = split_login(login);
  c.nt_hash_ = hash;
  c.random_ = std::move(random);
  return c;
}

void Client::random_bytes(void* out, std::size_t size) {
  if (random_)
    random_(out, size);
  else
    system_random_bytes(out, size);
}

QByteArray Client::negotiate() {
  QByteArray m = SIGNATURE;
  put32(m, NEGOTIATE_TYPE);
  put32(m, CLIENT_FLAGS);
  // 8 + 4 + 4 + 8 + 8 + 8 bytes make 40, so both empty fields point to the end of the message.
  m.append(field(0, 40));  // domain: none
  m.append(field(0, 40));  // workstation: none
  m.append(version_field());
  // Kept byte for byte, because the MIC in authenticate() covers this message exactly as it was
  // sent.
  negotiate_message_ = m;
  return m;
}

QByteArray channel_bindings_hash(const QByteArray& application_data) {
  // initiator_addrtype, initiator_address length, acceptor_addrtype,
  // acceptor_address length (all 0), then application_data's length and bytes.
  QByteArray bindings(16, '\0');
  bindings.append(le32(static_cast<std::uint32_t>(application_data.size())));
  bindings.append(application_data);
  return md5(bindings);
}

QByteArray Client::authenticate(const QByteArray& challenge_message, const QByteArray& channel_bindings) {
  if (negotiate_message_.isEmpty()) throw NtlmError("NTLM AUTHENTICATE built before NEGOTIATE");
  const Challenge challenge = parse_challenge(challenge_message);
  // All the required bits must be set at once; a challenge that lacks a single one is refused
  // before any response is computed.
  if ((challenge.flags & REQUIRED_FLAGS) != REQUIRED_FLAGS)
    throw NtlmError(
        "the server does not offer NTLMv2 with 128-bit sealing and key exchange; refusing a weaker session");
  // Bits the server set on its own account, such as the target type, fall away here, so the reply
  // names only what both sides offered.
  negotiated_flags_ = challenge.flags & CLIENT_FLAGS;

  AvPairs pairs = challenge.av_pairs;
  const AvPair* timestamp = find_av_pair(pairs, MsvAvTimestamp);
  QByteArray time = filetime_ ? filetime_() : filetime_now();
  mic_sent_ = false;
  if (timestamp) {
    if (timestamp->value.size() != 8) throw NtlmError("NTLM timestamp pair has the wrong length");
    // The time is copied before pairs can grow below, since timestamp points into that vector.
    // Using the server's own time also keeps a wrong local clock out of the response.
    time = timestamp->value;
    mic_sent_ = true;
    bool found = false;
    for (AvPair& p : pairs) {
      if (p.id == MsvAvFlags && p.value.size() == 4) {
        // Flags the server has already set are kept: a value of 1 becomes 3.
        p.value = le32(get32(p.value, 0) | AV_FLAG_MIC_PRESENT);
        found = true;
      }
    }
    if (!found) pairs.push_back({MsvAvFlags, le32(AV_FLAG_MIC_PRESENT)});
  }
  if (!channel_bindings.isEmpty()) {
    // A pair the server may have sent is removed first, so that exactly one binding value goes
    // out.
    std::erase_if(pairs, [](const AvPair& p) { return p.id == MsvAvChannelBindings; });
    pairs.push_back({MsvAvChannelBindings, channel_bindings_hash(channel_bindings)});
  }

  QByteArray client_challenge(8, '\0');
  random_bytes(client_challenge.data(), 8);
  const QByteArray response_key = nt_owf_v2_from_hash(nt_hash_, identity_.user, identity_.domain);
  // The pairs are serialized only now, after the MIC flag and the channel bindings are in, so the
  // proof covers both and neither can be changed on the way without failing the server's check.
  const V2Response r =
      compute_v2_response(response_key, challenge.server_challenge, client_challenge, time, serialize_av_pairs(pairs));
  // With a server timestamp the LM response is sent as zeros.
  const QByteArray lm = mic_sent_ ? QByteArray(24, '\0') : r.lm_challenge_response;

  // KeyExchangeKey is the session base key in NTLMv2; the exported key is
  // fresh randomness sent encrypted under it.
  exported_session_key_ = QByteArray(16, '\0');
  random_bytes(exported_session_key_.data(), 16);
  const QByteArray encrypted_key = Rc4(r.session_base_key).process(exported_session_key_);

  const QByteArray domain = utf16le(identity_.domain);
  const QByteArray user = utf16le(identity_.user);
  const QByteArray workstation;
  int offset = AUTHENTICATE_HEADER;
  QByteArray payload;
  // Appends data to the payload and returns the header field that points to it. The first call
  // gets offset 88; the LM response is 24 bytes in either form, so the NT response starts at 112.
  // Each call moves the offset on, which is why the calls are separate statements in a fixed
  // order.
  auto add = [&](const QByteArray& data) {
    QByteArray f = field(static_cast<int>(data.size()), offset);
    payload.append(data);
    offset += static_cast<int>(data.size());
    return f;
  };
  QByteArray m = SIGNATURE;
  put32(m, AUTHENTICATE_TYPE);
  const QByteArray lm_f = add(lm);
  const QByteArray nt_f = add(r.nt_challenge_response);
  const QByteArray domain_f = add(domain);
  const QByteArray user_f = add(user);
  const QByteArray ws_f = add(workstation);
  const QByteArray key_f = add(encrypted_key);
  // The header order is set by the protocol; the receiver finds the data by the offsets.
  m.append(lm_f).append(nt_f).append(domain_f).append(user_f).append(ws_f).append(key_f);
  put32(m, negotiated_flags_);
  m.append((negotiated_flags_ & NEGOTIATE_VERSION) ? version_field() : QByteArray(8, '\0'));
  m.append(QByteArray(16, '\0'));  // MIC, filled in below
  m.append(payload);
  if (mic_sent_) {
    // Computed while the MIC field still holds zeros, over the three handshake messages in the
    // order they were exchanged. The replacement is as long as the zeros, so the payload offsets
    // stay valid.
    const QByteArray mic = hmac_md5(exported_session_key_, negotiate_message_ + challenge_message + m);
    m.replace(MIC_OFFSET, 16, mic);
  }
  return m;
}

namespace {
// These texts are hashed into the keys, so a single changed character gives keys the other side
// does not have.
const char* const CLIENT_SIGN = "session key to client-to-server signing key magic constant";
const char* const SERVER_SIGN = "session key to server-to-client signing key magic constant";
const char* const CLIENT_SEAL = "session key to client-to-server sealing key magic constant";
const char* const SERVER_SEAL = "session key to server-to-client sealing key magic constant";

QByteArray derive(const QByteArray& key, const char* magic) {
  // The constant is hashed with its terminating NUL.
  return md5(key + QByteArray(magic, static_cast<int>(std::strlen(magic)) + 1));
}
}  // namespace

QByteArray sign_key(const QByteArray& exported_session_key, bool client_to_server) {
  return derive(exported_session_key, client_to_server ? CLIENT_SIGN : SERVER_SIGN);
}
QByteArray seal_key(const QByteArray& exported_session_key, bool client_to_server) {
  return derive(exported_session_key, client_to_server ? CLIENT_SEAL : SERVER_SEAL);
}

// Each side receives with the keys the other side sends with, so the direction is reversed for the
// receiving members. MD5 takes input of any length, so the keys can be derived before the body
// checks the size.
SealingContext::SealingContext(const QByteArray& key, Role role)
    : send_sign_key_(sign_key(key, role == Role::Client)),
      recv_sign_key_(sign_key(key, role != Role::Client)),
      send_seal_(seal_key(key, role == Role::Client)),
      recv_seal_(seal_key(key, role != Role::Client)) {
  if (key.size() != 16) throw NtlmError("the exported session key must be 16 bytes");
}

SealingContext::Sealed SealingContext::seal(const QByteArray& message) {
  Sealed out;
  // The message is encrypted first; the checksum continues the same keystream.
  out.data = send_seal_.process(message);
  const QByteArray seq = le32(send_seq_);
  // Encrypting the checksum moves the keystream on by 8 bytes after the message. The receiver has
  // to decrypt in the same order and amounts to stay in step.
  const QByteArray checksum = send_seal_.process(hmac_md5(send_sign_key_, seq + message).left(8));
  // 4 bytes of version, 8 of checksum and 4 of sequence number, which is sent unencrypted, make
  // the 16 bytes unseal() expects.
  out.signature = le32(1) + checksum + seq;
  ++send_seq_;
  return out;
}

QByteArray SealingContext::unseal(const QByteArray& signature, const QByteArray& data) {
  if (signature.size() != 16) throw NtlmError("NTLM message signature must be 16 bytes");
  // Data and checksum are both decrypted before any check, as the sender encrypted them in one run
  // of the keystream. After an exception the keystream has moved on but the sequence number has
  // not, so the context cannot go on to the next message.
  const QByteArray message = recv_seal_.process(data);
  const QByteArray checksum = recv_seal_.process(signature.mid(4, 8));
  const QByteArray seq = le32(recv_seq_);
  if (get32(signature, 0) != 1) throw NtlmError("NTLM message signature has an unknown version");
  if (signature.mid(12, 4) != seq) throw NtlmError("NTLM message arrived out of sequence");
  if (hmac_md5(recv_sign_key_, seq + message).left(8) != checksum)
    throw NtlmError("NTLM message signature does not match (the message was altered or the keys differ)");
  ++recv_seq_;
  return message;
}

}  // namespace velmora::winrm::ntlm
