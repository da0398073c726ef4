#pragma once
// WinRM's HTTP transport: POSTs to the /wsman endpoint over one kept-alive
// connection (NTLM authenticates the connection, not the request), the NTLM
// handshake in "Negotiate" (or plain "NTLM") authorization headers, and, over
// plain HTTP, the encrypted multipart body. It never sends Basic
// authentication and never sends or accepts an unencrypted body over HTTP.
#include <QByteArray>
#include <QString>
#include <memory>

#include "velmora/winrm/ntlm.h"

namespace velmora::winrm {

inline constexpr char ENCRYPTED_CONTENT_TYPE[] =
    "multipart/encrypted;protocol=\"application/HTTP-SPNEGO-session-encrypted\";boundary=\"Encrypted Boundary\"";
inline constexpr char SOAP_CONTENT_TYPE[] = "application/soap+xml;charset=UTF-8";

// Seals `soap` into the two-part body: the metadata part naming the original
// type and length, then the 4-byte little-endian signature length, the
// signature and the sealed message.
QByteArray build_encrypted_body(ntlm::SealingContext& sealing, const QByteArray& soap);
// The reverse, checking the layout, the length and the signature; throws
// WinRMProtocolError.
QByteArray parse_encrypted_body(ntlm::SealingContext& sealing, const QByteArray& body);

struct TransportOptions {
  QString host;
  int port = 5985;
  bool use_ssl = false;
  int connect_timeout = 30;   // whole seconds
  int read_timeout = 150;     // whole seconds, for one request and its reply
  ntlm::RandomSource random;  // the platform's secure source when empty
  // A PEM file of the certificate authorities that HTTPS trusts in place of
  // the system's; empty: the system's.
  QString ca_file;
};

struct HttpReply {
  long status = 0;
  QByteArray soap;  // decrypted over HTTP
};

class Transport {
 public:
  Transport(TransportOptions options, const QString& login, const QString& password);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // "http://HOST:PORT/wsman" (brackets around an IPv6 literal).
  const QString& url() const;
  // Sends one SOAP request, authenticating first when the connection is not
  // (or no longer) authenticated. Gives status 200 replies and status 500
  // replies (the service's SOAP faults); throws WinRMError otherwise.
  HttpReply send(const QByteArray& soap);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// RFC 5929's tls-server-end-point channel binding of a server certificate
// (its DER form): "tls-server-end-point:" and the certificate's hash, made
// with the hash function of its signature algorithm (as OpenSSL names it:
// "sha384WithRSAEncryption", "ecdsa-with-SHA512" ...) when that is SHA-384
// or SHA-512, else (SHA-256, and MD5 or SHA-1, which the RFC replaces)
// with SHA-256.
QByteArray tls_server_end_point(const QByteArray& certificate_der, const QByteArray& signature_algorithm);

// Throws std::invalid_argument for a host that is empty or holds characters
// that would change the URL (slashes, '@', '?', '#', spaces, controls).
void check_host(const QString& host);

}  // namespace velmora::winrm
