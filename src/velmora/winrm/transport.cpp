/*
 * Sends SOAP messages to a WinRM endpoint over one reused libcurl connection that NTLM has
 * authenticated. The first send runs the handshake, which leaves a sealing context behind; over
 * plain HTTP that context encrypts each request and decrypts each reply, while over HTTPS the body
 * travels as it is inside TLS. The context, the libcurl handle and the authentication scheme are
 * shared by successive sends without a lock, so calls must run one at a time. When the server
 * drops the authenticated connection, send discards the context, repeats the handshake and tries
 * once more.
 */
#include "velmora/winrm/transport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/libs/curl_api.h"
#include "velmora/util/log.h"
#include "velmora/winrm/errors.h"
#include "velmora/winrm/soap.h"

namespace velmora::winrm {
namespace {

// The opening boundary includes its line break because the parser compares whole lines with it.
// The closing one does not, so a reply may end directly after the dashes.
const QByteArray BOUNDARY_LINE("--Encrypted Boundary\r\n");
const QByteArray CLOSE_BOUNDARY("--Encrypted Boundary--");
const QByteArray SPNEGO_TYPE("application/HTTP-SPNEGO-session-encrypted");
const QByteArray OCTET_STREAM_TYPE("application/octet-stream");

log::Logger& transport_logger() { return log::Logger::get("velmora.winrm"); }

// Lowest byte first, whatever the byte order of the machine: 16 becomes 10 00 00 00 in hex.
QByteArray le32(std::uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}

[[noreturn]] void bad_body(const char* what) {
  throw WinRMProtocolError(std::string("malformed encrypted WinRM message: ") + what);
}

// Reads one CRLF-terminated line at `pos`.
QByteArray take_line(const QByteArray& body, int& pos) {
  // The returned line excludes the CRLF, and pos moves past it to the start of the next line.
  // Without a CRLF in the rest of the body this throws and leaves pos alone.
  const int end = body.indexOf("\r\n", pos);
  if (end < 0) bad_body("a header line is not terminated");
  QByteArray line = body.mid(pos, end - pos);
  pos = end + 2;
  return line;
}

}  // namespace

// Sealing advances the outgoing keystream, so each body built must be sent once and in order. A
// body that is built and dropped, or sent twice, puts the server's keystream out of step.
QByteArray build_encrypted_body(ntlm::SealingContext& sealing, const QByteArray& soap) {
  const ntlm::SealingContext::Sealed sealed = sealing.seal(soap);
  QByteArray body;
  body += BOUNDARY_LINE;
  body += "\tContent-Type: " + SPNEGO_TYPE + "\r\n";
  // Length is the size of the plain SOAP text. The parser below uses the same field to find the
  // end of the sealed bytes, since sealing does not change the size.
  body +=
      "\tOriginalContent: type=application/soap+xml;charset=UTF-8;Length=" + QByteArray::number(soap.size()) + "\r\n";
  body += BOUNDARY_LINE;
  body += "\tContent-Type: " + OCTET_STREAM_TYPE + "\r\n";
  // The second part is binary: four bytes of signature length, the signature, then the sealed data
  // with no line break before the closing boundary.
  body += le32(static_cast<std::uint32_t>(sealed.signature.size()));
  body += sealed.signature;
  body += sealed.data;
  body += CLOSE_BOUNDARY + "\r\n";
  return body;
}

// Reads the layout that build_encrypted_body writes. The framing is checked completely before
// unseal is called, so a malformed body is refused before the incoming keystream moves.
QByteArray parse_encrypted_body(ntlm::SealingContext& sealing, const QByteArray& body) {
  if (!body.startsWith(BOUNDARY_LINE)) bad_body("it does not start with the boundary");
  int pos = BOUNDARY_LINE.size();
  std::optional<qlonglong> length;
  bool spnego = false;
  // Reads the headers of the first part until the second boundary line. Their order is free and
  // unknown ones are ignored; a body without a second boundary ends in take_line's exception.
  while (true) {
    const QByteArray line = take_line(body, pos);
    // take_line has removed the CRLF, so it is put back for the comparison with the full boundary
    // line.
    if (line + "\r\n" == BOUNDARY_LINE) break;
    const QByteArray header = line.trimmed();
    if (header == "Content-Type: " + SPNEGO_TYPE) {
      spnego = true;
    } else if (header.startsWith("OriginalContent:")) {
      // The length must be the last parameter of the header:
      // type=application/soap+xml;charset=UTF-8;Length=1234 gives 1234.
      static const QRegularExpression re(QStringLiteral(";\\s*Length=(\\d+)\\s*$"));
      const auto m = re.match(QString::fromLatin1(header));
      if (!m.hasMatch()) bad_body("OriginalContent gives no length");
      length = m.captured(1).toLongLong();
    }
  }
  if (!spnego) bad_body("the first part is not an SPNEGO-encrypted message");
  if (!length) bad_body("no OriginalContent header");
  if (take_line(body, pos).trimmed() != "Content-Type: " + OCTET_STREAM_TYPE)
    bad_body("the second part is not an octet stream");
  if (body.size() - pos < 4) bad_body("the signature length is missing");
  std::uint32_t sig_len = 0;
  // Starts at the highest byte, which is stored last: 10 00 00 00 in hex gives 16. The cast to
  // unsigned keeps bytes above 0x7f from being sign-extended into the result.
  for (int i = 3; i >= 0; --i) sig_len = (sig_len << 8) | static_cast<std::uint8_t>(body[pos + i]);
  pos += 4;
  if (sig_len != 16) bad_body("the signature is not 16 bytes");
  if (static_cast<qlonglong>(body.size()) - pos < 16 + *length) bad_body("the message is shorter than its length");
  const QByteArray signature = body.mid(pos, 16);
  pos += 16;
  const QByteArray data = body.mid(pos, static_cast<int>(*length));
  pos += static_cast<int>(*length);
  // The layout puts the closing boundary right after the data; a line break
  // before it is tolerated.
  if (body.mid(pos, 2) == "\r\n") pos += 2;
  if (body.mid(pos, CLOSE_BOUNDARY.size()) != CLOSE_BOUNDARY) bad_body("the closing boundary is missing");
  try {
    // The signature is verified here. Callers see a protocol error instead of the NTLM library's
    // own exception type, and send relies on that type to drop its sealing context.
    return sealing.unseal(signature, data);
  } catch (const ntlm::NtlmError& e) {
    throw WinRMProtocolError(std::string("WinRM reply failed its integrity check: ") + e.what());
  }
}

// Builds the tls-server-end-point channel binding: an ASCII prefix followed by the raw digest of
// the certificate. The hash follows the certificate's signature algorithm, so ecdsa-with-SHA384
// selects SHA-384. Names without sha384 or sha512 use SHA-256, which is also what the standard
// prescribes in place of MD5 and SHA-1. With SHA-256 the result is 21 + 32 = 53 bytes.
QByteArray tls_server_end_point(const QByteArray& certificate_der, const QByteArray& signature_algorithm) {
  const QByteArray name = signature_algorithm.toLower();
  QCryptographicHash::Algorithm hash = QCryptographicHash::Sha256;
  if (name.contains("sha384"))
    hash = QCryptographicHash::Sha384;
  else if (name.contains("sha512"))
    hash = QCryptographicHash::Sha512;
  return QByteArray("tls-server-end-point:") + QCryptographicHash::hash(certificate_der, hash);
}

// The host is pasted into the URL unescaped, so characters that would end or split the host part
// are refused: in srv/x the tail would become a path, and in a@b the first half would become a
// user name. The colon stays allowed for IPv6 addresses.
void check_host(const QString& host) {
  if (host.trimmed().isEmpty()) throw std::invalid_argument("the WinRM host is empty");
  for (QChar c : host) {
    if (c.unicode() < 0x21 || c == QLatin1Char('/') || c == QLatin1Char('@') || c == QLatin1Char('?') ||
        c == QLatin1Char('#') || c == QLatin1Char('\\') || c.unicode() == 0x7f)
      throw std::invalid_argument("the WinRM host holds a character that is not allowed in a host name");
  }
}

namespace {

struct Response {
  long status = 0;
  std::vector<std::string> headers;  // "Name: value"
  QByteArray body;
  // True when libcurl had to open a connection for this request, which means that any earlier NTLM
  // authentication does not cover it.
  bool new_connection = false;
  // Only the name is compared in lower case; the value keeps its case. The 13 is the length of
  // content-type: with its colon, and a missing header gives an empty result.
  QByteArray content_type() const {
    for (const std::string& h : headers) {
      const QByteArray line = QByteArray::fromStdString(h);
      if (line.toLower().startsWith("content-type:")) return line.mid(13).trimmed();
    }
    return {};
  }
};

// One scheme offered by the server. The token is still Base64 text and is empty when the server
// named the scheme alone.
struct Challenge {
  QString scheme;
  QByteArray token;
};

// Servers may send one header per scheme or list several in one, so both the header lines and
// their comma-separated parts are walked. The order of the offers is kept.
std::vector<Challenge> www_authenticate(const Response& r) {
  std::vector<Challenge> out;
  for (const std::string& h : r.headers) {
    const QByteArray line = QByteArray::fromStdString(h);
    if (!line.toLower().startsWith("www-authenticate:")) continue;
    for (const QByteArray& part : line.mid(17).split(',')) {
      const QByteArray item = part.trimmed();
      if (item.isEmpty()) continue;
      // The position of the first space decides what an item is: Basic realm="x" has its equals
      // sign after the space and counts as a scheme, while realm="x" alone is skipped. An item
      // that ends in an equals sign is kept, because Base64 padding looks like that.
      const int space = item.indexOf(' ');
      // "realm=..." and similar parameters belong to the previous scheme.
      if (item.contains('=') && (space < 0 || item.indexOf('=') < space) && !item.endsWith('=')) continue;
      if (space < 0)
        out.push_back({QString::fromLatin1(item), {}});
      else
        out.push_back({QString::fromLatin1(item.left(space)), item.mid(space + 1).trimmed()});
    }
  }
  return out;
}

// The DER form of a certificate in PEM, or nothing.
QByteArray pem_to_der(const QByteArray& pem) {
  static const QByteArray BEGIN("-----BEGIN CERTIFICATE-----");
  static const QByteArray END("-----END CERTIFICATE-----");
  const int begin = pem.indexOf(BEGIN);
  // The end marker is searched only after the begin marker; if either is missing, the result is
  // empty.
  const int end = begin < 0 ? -1 : pem.indexOf(END, begin + BEGIN.size());
  if (end < 0) return {};
  const QByteArray text = pem.mid(begin + BEGIN.size(), end - begin - BEGIN.size());
  // simplified turns line breaks into single spaces, which are then removed, because the strict
  // decoding mode would reject them. Text that still does not decode gives an empty result instead
  // of a partly decoded certificate.
  const auto decoded =
      QByteArray::fromBase64Encoding(text.simplified().replace(' ', ""), QByteArray::AbortOnBase64DecodingErrors);
  return decoded ? *decoded : QByteArray();
}

// libcurl may deliver a body in several pieces, so each call appends. Returning fewer bytes than
// were offered would make libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<QByteArray*>(user)->append(data, static_cast<int>(size * n));
  return size * n;
}

// libcurl passes one header line per call, without a terminating zero, hence the explicit length.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* headers = static_cast<std::vector<std::string>*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line starts a new header block (after a redirect or 100).
  if (line.rfind("HTTP/", 0) == 0) headers->clear();
  // The blank line that ends a header block is dropped. The status line stays in the list, but
  // lookups do not match it because they compare header names.
  if (!line.empty()) headers->push_back(line);
  return size * n;
}

}  // namespace

struct Transport::Impl {
  TransportOptions options;
  QString login;
  // Kept so that a later handshake can run without the password, which is not stored here.
  QByteArray nt_hash;
  QString url;
  QString where;  // "HOST:PORT" for messages
  const libs::CurlApi* api = nullptr;
  CURL* curl = nullptr;
  // Changes to NTLM when the server answers Negotiate without a token, and then stays so for later
  // handshakes on this object.
  QString scheme = QStringLiteral("Negotiate");
  // Doubles as the mark of an authenticated session: send starts a handshake whenever it is null.
  // Over HTTPS it exists for that purpose alone.
  std::unique_ptr<ntlm::SealingContext> sealing;
  // HTTPS: the channel binding of the connection's server certificate
  // (empty when libcurl gave none).
  QByteArray channel_bindings;
  bool encrypted() const { return !options.use_ssl; }

  // libcurl gives the certificates only for the request that opened the
  // connection; a reused one keeps the binding read then.
  void read_certificate() {
    // Cleared first, so that a new connection without a readable certificate does not inherit the
    // binding of the previous one.
    channel_bindings.clear();
    curl_certinfo* info = nullptr;
    if (api->easy_getinfo(curl, CURLINFO_CERTINFO, &info) != CURLE_OK || !info || info->num_of_certs < 1) {
      transport_logger().debug(QStringLiteral("WinRM %1: the TLS library gave no server certificate; NTLM is not "
                                              "bound to the channel")
                                   .arg(where));
      return;
    }
    QByteArray pem, algorithm;
    // Entry 0 of the chain is the server's own certificate. Its fields are strings of the form
    // name:content, and the offsets 5 and 20 skip the two names with their colons.
    for (const curl_slist* item = info->certinfo[0]; item; item = item->next) {
      const QByteArray field(item->data);
      if (field.startsWith("Cert:"))
        pem = field.mid(5);
      else if (field.startsWith("Signature Algorithm:"))
        algorithm = field.mid(20).trimmed();
    }
    const QByteArray der = pem_to_der(pem);
    if (der.isEmpty()) return;
    channel_bindings = tls_server_end_point(der, algorithm);
  }

  // Performs one POST and returns whatever HTTP status arrives; only a failed transfer throws. An
  // empty authorization leaves the header out, as for messages on an already authenticated
  // connection.
  Response post(const QByteArray& body, const QByteArray& authorization) {
    Response r;
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    const QByteArray type = QByteArray("Content-Type: ") + (encrypted() ? ENCRYPTED_CONTENT_TYPE : SOAP_CONTENT_TYPE);
    headers = api->slist_append(headers, type.constData());
    headers = api->slist_append(headers, "Connection: Keep-Alive");
    // A header with no value removes the one libcurl would add itself, so a larger body is not
    // held back waiting for a 100 Continue reply.
    headers = api->slist_append(headers, "Expect:");
    QByteArray auth_header;
    if (!authorization.isEmpty()) {
      auth_header = "Authorization: " + scheme.toLatin1() + " " + authorization.toBase64();
      headers = api->slist_append(headers, auth_header.constData());
    }
    const QByteArray url_bytes = url.toUtf8();
    api->easy_setopt(curl, CURLOPT_URL, url_bytes.constData());
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    api->easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the POST data, so body must outlive easy_perform. The explicit size
    // below is needed because sealed data can contain zero bytes; the handshake posts a size of 0.
    api->easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &r.headers);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = api->easy_perform(curl);
    api->slist_free_all(headers);
    auth_header.fill('\0');
    // The handle outlives this call, so its pointers to the freed header list and to the local
    // error buffer are removed. This has to happen before fail can throw.
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    api->easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) fail(rc, error);
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    long connects = 0;
    // Counts the connections opened for this transfer; 0 means that the existing one was reused.
    api->easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    r.new_connection = connects > 0;
    // Runs before post returns, so the handshake finds the binding ready when it answers the
    // challenge.
    if (options.use_ssl && r.new_connection) read_certificate();
    transport_logger().debug(QStringLiteral("WinRM %1 answered HTTP %2 (%3 bytes)")
                                 .arg(where, QString::number(r.status), QString::number(r.body.size())));
    return r;
  }

  [[noreturn]] void fail(CURLcode rc, const char* error) {
    // The error buffer holds the more specific text but may be empty, which its zeroed first byte
    // shows; the general text for the code is used then.
    const std::string detail = error[0] ? std::string(error) : std::string(api->easy_strerror(rc));
    const std::string at = where.toStdString();
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT:
        throw WinRMTimeoutError("WinRM request to " + at + " timed out (connect limit " +
                                std::to_string(options.connect_timeout) + "s, read limit " +
                                std::to_string(options.read_timeout) + "s): " + detail);
      case CURLE_COULDNT_RESOLVE_HOST:
        throw WinRMTransportError("cannot resolve the WinRM host " + options.host.toStdString() + ": " + detail);
      case CURLE_COULDNT_CONNECT:
        throw WinRMTransportError("cannot connect to WinRM at " + at + ": " + detail);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        throw WinRMTransportError("TLS with " + at + " failed (the server certificate is checked): " + detail);
      default:
        throw WinRMTransportError("WinRM connection to " + at + " failed: " + detail);
    }
  }

  // Runs the three NTLM messages over two POSTs: NEGOTIATE goes out, the 401 reply brings the
  // CHALLENGE, and AUTHENTICATE must be answered with 200. Both requests have empty bodies,
  // because no session key exists yet to seal a message with.
  void handshake() {
    // Dropped at the start, so a handshake that throws leaves the object unauthenticated and the
    // next send begins again.
    sealing.reset();
    ntlm::Client client = ntlm::Client::from_nt_hash(login, nt_hash, options.random);
    const QByteArray negotiate = client.negotiate();
    transport_logger().debug(QStringLiteral("WinRM %1: NTLM handshake (%2)").arg(where, scheme));
    const Response first = post(QByteArray(), negotiate);
    // Here 401 is the expected answer, as it carries the challenge. Even a 200 is refused, since
    // it would provide no session key.
    if (first.status != 401)
      throw WinRMHttpError("WinRM at " + where.toStdString() + " did not start NTLM authentication (HTTP " +
                               std::to_string(first.status) + ")",
                           first.status);
    const std::vector<Challenge> offered = www_authenticate(first);
    std::optional<QByteArray> token;
    bool offers_ntlm = false;
    QStringList schemes;
    for (const Challenge& c : offered) {
      schemes << c.scheme;
      if (c.scheme.compare(QLatin1String("NTLM"), Qt::CaseInsensitive) == 0) offers_ntlm = true;
      // Scheme names are compared without regard to case, and an offer without a token is not a
      // challenge.
      if (c.scheme.compare(scheme, Qt::CaseInsensitive) == 0 && !c.token.isEmpty()) token = c.token;
    }
    if (!token) {
      // The server offered NTLM but gave no token for Negotiate, so the handshake restarts under
      // the other name. It recurses at most once, because the scheme is no longer Negotiate
      // afterwards.
      if (scheme == QLatin1String("Negotiate") && offers_ntlm) {
        scheme = QStringLiteral("NTLM");
        handshake();
        return;
      }
      throw WinRMAuthenticationError(
          "WinRM at " + where.toStdString() + " offers no NTLM authentication (it offers: " +
          (schemes.isEmpty() ? std::string("nothing") : schemes.join(QStringLiteral(", ")).toStdString()) +
          "); enable Negotiate authentication on the host");
    }
    const QByteArray challenge = QByteArray::fromBase64(*token);
    // The explicit length 8 includes the zero byte that ends the NTLM signature; a plain string
    // literal would be cut before it. A token of another mechanism fails this test.
    if (!challenge.startsWith(QByteArray("NTLMSSP\0", 8)))
      throw WinRMAuthenticationError("WinRM at " + where.toStdString() +
                                     " answered with a non-NTLM token (Kerberos or SPNEGO); only NTLM is supported");
    QByteArray authenticate;
    try {
      authenticate = client.authenticate(challenge, channel_bindings);
    } catch (const ntlm::NtlmError& e) {
      throw WinRMProtocolError("NTLM with " + where.toStdString() + " failed: " + e.what());
    }
    const Response second = post(QByteArray(), authenticate);
    // NTLM is bound to the connection that carried the CHALLENGE.
    if (second.new_connection)
      throw WinRMAuthenticationError("WinRM at " + where.toStdString() +
                                     " closed the connection during the NTLM handshake");
    // The challenge was answered in full, so a second 401 means the credentials themselves were
    // refused.
    if (second.status == 401) throw rejected();
    if (second.status != 200)
      throw WinRMHttpError(
          "WinRM at " + where.toStdString() + " answered the NTLM handshake with HTTP " + std::to_string(second.status),
          second.status);
    // The session key is available only after authenticate has run. Both directions of the sealing
    // start fresh here, matching the new session on the server.
    sealing = std::make_unique<ntlm::SealingContext>(client.exported_session_key(), ntlm::SealingContext::Role::Client);
    transport_logger().debug(QStringLiteral("WinRM %1: authenticated").arg(where));
  }

  WinRMAuthenticationError rejected() const {
    return WinRMAuthenticationError("WinRM at " + where.toStdString() +
                                    " rejected the credentials (HTTP 401): check the user name (DOMAIN\\user) and "
                                    "the password, and that the account is an administrator there");
  }

  // Makes at most two attempts. Replies with status 200 and 500 are returned, because WinRM sends
  // SOAP faults with HTTP 500 and the caller needs their text; other statuses throw.
  HttpReply send(const QByteArray& soap) {
    for (int attempt = 0;; ++attempt) {
      if (!sealing) handshake();
      transport_logger().debug(
          QStringLiteral("WinRM %1: %2 (%3 bytes)").arg(where, soap::action_name(soap), QString::number(soap.size())));
      // Sealing is done anew in each attempt, since a retry follows a new handshake with other
      // keys and the earlier sealed bytes would be useless.
      const Response r = post(encrypted() ? build_encrypted_body(*sealing, soap) : soap, QByteArray());
      if (r.status == 401) {
        // After a 401 the session is over in either case, so the next attempt or the next send has
        // to authenticate again.
        sealing.reset();
        // The server closed the authenticated connection; a new one needs
        // its own handshake.
        if (attempt == 0 && r.new_connection) continue;
        throw rejected();
      }
      if (r.status != 200 && r.status != 500)
        throw WinRMHttpError("WinRM at " + where.toStdString() + " answered HTTP " + std::to_string(r.status),
                             r.status);
      HttpReply reply;
      reply.status = r.status;
      if (!encrypted()) {
        reply.soap = r.body;
        return reply;
      }
      // Over plain HTTP only a sealed reply is accepted, because anything else has no signature to
      // check. A 500 gets its own message, as the server may fail before it can seal a fault.
      if (!r.content_type().startsWith("multipart/encrypted")) {
        if (r.status == 500)
          throw WinRMHttpError("WinRM at " + where.toStdString() + " answered HTTP 500 without a readable fault",
                               r.status);
        throw WinRMProtocolError("WinRM at " + where.toStdString() +
                                 " sent an unencrypted reply over HTTP; it was not read");
      }
      try {
        reply.soap = parse_encrypted_body(*sealing, r.body);
      } catch (const WinRMProtocolError&) {
        sealing.reset();  // the receiving keystream is out of step now
        throw;
      }
      return reply;
    }
  }
};

// Arguments are checked before options is moved into the Impl; from then on the code has to read
// impl_->options. No connection is made here, so an unreachable host shows only at the first send.
Transport::Transport(TransportOptions options, const QString& login, const QString& password)
    : impl_(std::make_unique<Impl>()) {
  check_host(options.host);
  if (options.port < 1 || options.port > 65535) throw std::invalid_argument("the WinRM port must be 1 to 65535");
  if (options.connect_timeout < 1 || options.read_timeout < 1)
    throw std::invalid_argument("WinRM time-outs must be at least 1 second");
  std::string missing;
  impl_->api = libs::curl_api(&missing);
  if (!impl_->api) throw WinRMTransportError("cannot start an HTTP session: " + missing);
  const libs::CurlApi* api = impl_->api;
  impl_->options = std::move(options);
  impl_->login = login;
  impl_->nt_hash = ntlm::nt_hash(password);
  const QString& host = impl_->options.host;
  // An IPv6 address needs brackets to keep its colons apart from the port: ::1 with port 5985
  // becomes [::1]:5985. A host that already starts with a bracket is left alone.
  const QString shown =
      host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')) ? QStringLiteral("[%1]").arg(host) : host;
  impl_->where = QStringLiteral("%1:%2").arg(shown, QString::number(impl_->options.port));
  impl_->url = QStringLiteral("%1://%2/wsman").arg(impl_->options.use_ssl ? "https" : "http", impl_->where);
  impl_->curl = api->easy_init();
  if (!impl_->curl) throw WinRMTransportError("cannot start an HTTP session");
  CURL* c = impl_->curl;
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process and
  // its other threads.
  api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed but comes back as its status, so send or the handshake reports it
  // as an HTTP error and nothing is posted to another address.
  api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // HTTP/1.1 handles one exchange at a time on a connection, which suits an authentication tied to
  // that connection.
  api->easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // NTLM authenticates one TCP connection; a proxy in between would break it.
  api->easy_setopt(c, CURLOPT_PROXY, "");
  api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host in the URL, in addition to the chain
  // check above.
  api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // One cached connection is enough, as the authentication belongs to a single connection and
  // requests follow one another.
  api->easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
  api->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(impl_->options.connect_timeout) * 1000L);
  // This limit covers the whole request, connecting included. A Receive can be held by the server
  // for the operation time-out, so this value should be larger, or the request fails before the
  // server's own time-out fault arrives.
  api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(impl_->options.read_timeout) * 1000L);
  api->easy_setopt(c, CURLOPT_USERAGENT, "Velmora WinRM client");
  if (impl_->options.use_ssl) {
    // The server certificate, for NTLM's channel binding.
    api->easy_setopt(c, CURLOPT_CERTINFO, 1L);
    // libcurl keeps its own copy of the name.
    if (!impl_->options.ca_file.isEmpty())
      api->easy_setopt(c, CURLOPT_CAINFO, QFile::encodeName(impl_->options.ca_file).constData());
  }
}

Transport::~Transport() {
  // Impl does not release the handle itself, so it is done here, which also closes the cached
  // connection. The table of libcurl functions is only borrowed and is not freed.
  if (impl_ && impl_->curl) impl_->api->easy_cleanup(impl_->curl);
}

const QString& Transport::url() const { return impl_->url; }

HttpReply Transport::send(const QByteArray& soap) { return impl_->send(soap); }

}  // namespace velmora::winrm
