#pragma once
// The errors of the WinRM client. Every message names the host and says what
// went wrong in words a user can act on; none holds a password, an
// Authorization header or an NTLM message.
#include <QString>
#include <stdexcept>
#include <string>

namespace velmora::winrm {

class WinRMError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* type_name() const { return "WinRMError"; }
};

// The host could not be reached or the connection broke (refused, unknown
// host, TLS failure, connection reset).
class WinRMTransportError : public WinRMError {
 public:
  using WinRMError::WinRMError;
  const char* type_name() const override { return "WinRMTransportError"; }
};

// No answer within the connect or read time-out, or a command that outlived
// the operation time-out.
class WinRMTimeoutError : public WinRMTransportError {
 public:
  using WinRMTransportError::WinRMTransportError;
  const char* type_name() const override { return "WinRMTimeoutError"; }
};

// The server rejected the credentials (HTTP 401 after the NTLM handshake) or
// offers no authentication this client speaks.
class WinRMAuthenticationError : public WinRMError {
 public:
  using WinRMError::WinRMError;
  const char* type_name() const override { return "WinRMAuthenticationError"; }
};

// Any other HTTP status that is not a SOAP fault.
class WinRMHttpError : public WinRMError {
 public:
  WinRMHttpError(const std::string& message, long status) : WinRMError(message), status_(status) {}
  long status() const { return status_; }
  const char* type_name() const override { return "WinRMHttpError"; }

 private:
  long status_;
};

// A SOAP fault from the service, with its codes and texts.
class WinRMSoapFault : public WinRMError {
 public:
  WinRMSoapFault(const std::string& message, QString code, QString subcode, QString reason, QString wsman_code)
      : WinRMError(message),
        code_(std::move(code)),
        subcode_(std::move(subcode)),
        reason_(std::move(reason)),
        wsman_code_(std::move(wsman_code)) {}
  const QString& code() const { return code_; }
  const QString& subcode() const { return subcode_; }
  const QString& reason() const { return reason_; }
  const QString& wsman_code() const { return wsman_code_; }
  const char* type_name() const override { return "WinRMSoapFault"; }

 private:
  QString code_, subcode_, reason_, wsman_code_;
};

// A reply that does not follow the protocol: unreadable XML, a bad
// encrypted body, a failed signature check, an unencrypted reply over HTTP.
class WinRMProtocolError : public WinRMError {
 public:
  using WinRMError::WinRMError;
  const char* type_name() const override { return "WinRMProtocolError"; }
};

}  // namespace velmora::winrm
