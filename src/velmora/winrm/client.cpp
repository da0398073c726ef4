/*
 * Runs a command or PowerShell script on a Windows host over WS-Management and returns its exit
 * code and output bytes. run_ps turns a script into arguments for run_cmd, which opens a shell,
 * starts the command, gathers output until it is done, sends a terminate signal and deletes the
 * shell. Each of these steps builds a SOAP request and passes it through call(), which turns
 * faults and bad HTTP statuses into exceptions. The steps share the addressing block and the
 * transport_failed flag in Impl; the flag decides whether a failed run still tries to delete its
 * shell.
 */
#include "velmora/winrm/client.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <chrono>

#include "velmora/util/log.h"
#include "velmora/winrm/soap.h"
#include "velmora/winrm/transport.h"

namespace velmora::winrm {
namespace {

log::Logger& logger() { return log::Logger::get("velmora.winrm"); }

// PowerShell escapes characters in serialized strings as _xHHHH_.
QString unescape_clixml(const QString& text) {
  static const QRegularExpression re(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out += text.mid(last, m.capturedStart() - last);
    // Four hex digits always fit one UTF-16 code unit, so "a_x000D_b" becomes "a", a carriage
    // return and "b". A character outside the basic plane comes as two escapes, whose surrogates
    // join up again in the output.
    out += QChar(static_cast<char16_t>(m.captured(1).toUShort(nullptr, 16)));
    last = m.capturedEnd();
  }
  out += text.mid(last);
  return out;
}

}  // namespace

// "dir" becomes the bytes 64 00 69 00 72 00 and then "ZABpAHIA". Base64 holds no spaces or quotes,
// so the script needs no escaping on the remote command line.
QString encode_powershell(const QString& script) { return QString::fromLatin1(ntlm::utf16le(script).toBase64()); }

QStringList powershell_arguments(const QString& script) {
  return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-EncodedCommand"),
          encode_powershell(script)};
}

QByteArray clixml_errors_to_text(const QByteArray& std_err) {
  const QByteArray marker("#< CLIXML");
  if (!std_err.startsWith(marker)) return std_err;
  // The search starts behind the marker because the marker itself contains a '<'.
  const int start = std_err.indexOf('<', marker.size());
  if (start < 0) return std_err;
  QXmlStreamReader r(std_err.mid(start));
  QString text;
  while (!r.atEnd()) {
    // Only the text of error records is kept; records of other streams, such as progress or
    // warnings, are skipped.
    if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("S") &&
        r.attributes().value(QStringLiteral("S")) == QLatin1String("Error"))
      text += unescape_clixml(r.readElementText());
  }
  // Text collected before a parse error is dropped in favour of the raw bytes, so a truncated
  // document is shown whole rather than in part.
  if (r.hasError()) return std_err;
  return text.toUtf8();
}

struct Session::Impl {
  SessionOptions options;
  std::unique_ptr<Transport> transport;
  soap::Addressing addressing;
  // Set when a request failed in the transport (host gone, HTTP time-out):
  // cleaning up the shell would then only wait out another time-out.
  bool transport_failed = false;
};

// The arguments are checked before the transport is built, so a rejected session leaves nothing
// behind.
Session::Session(SessionOptions options, const QString& login, const QString& password)
    : impl_(std::make_unique<Impl>()) {
  if (options.transport.compare(QLatin1String("ntlm"), Qt::CaseInsensitive) != 0)
    throw std::invalid_argument("the WinRM client speaks only the \"ntlm\" transport");
  if (options.operation_timeout < 1) throw std::invalid_argument("the WinRM operation time-out must be at least 1s");
  // The service may hold a request for the whole operation time-out before it answers. The HTTP
  // wait has to outlast that (150 s against 120 s by default), or the connection would time out
  // before the service's own time-out fault arrives.
  if (options.read_timeout <= options.operation_timeout)
    throw std::invalid_argument("the WinRM read time-out must be longer than the operation time-out");
  if (login.isEmpty()) throw std::invalid_argument("the WinRM user name is empty");
  TransportOptions t;
  t.host = options.host;
  t.port = options.port;
  t.use_ssl = options.use_ssl;
  t.connect_timeout = options.connect_timeout;
  t.read_timeout = options.read_timeout;
  t.random = options.random;
  t.ca_file = options.ca_file;
  impl_->transport = std::make_unique<Transport>(std::move(t), login, password);
  // Moved only after the transport options have been copied out of it; from here on impl_->options
  // is the one to read.
  impl_->options = std::move(options);
  impl_->addressing.to = impl_->transport->url();
  impl_->addressing.operation_timeout = impl_->options.operation_timeout;
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Session::~Session() = default;

const QString& Session::endpoint() const { return impl_->transport->url(); }
const SessionOptions& Session::options() const { return impl_->options; }

QByteArray Session::call(const QByteArray& request) {
  HttpReply reply;
  try {
    reply = impl_->transport->send(request);
  } catch (const WinRMTransportError&) {
    // WinRMTimeoutError derives from WinRMTransportError, so an HTTP time-out sets the flag too.
    impl_->transport_failed = true;
    throw;
  }
  // The fault is looked for before the status, since SOAP faults usually come with an HTTP error
  // status. Checking the status first would lose the codes by which get_command_output recognises
  // a time-out.
  if (const auto fault = soap::parse_fault(reply.soap)) {
    const QString where = QStringLiteral("%1:%2").arg(impl_->options.host, QString::number(impl_->options.port));
    throw WinRMSoapFault(QStringLiteral("WinRM at %1 answered %2 with a fault: %3")
                             .arg(where, soap::action_name(request), fault->text())
                             .toStdString(),
                         fault->code, fault->subcode, fault->reason, fault->wsman_code);
  }
  if (reply.status != 200)
    throw WinRMHttpError("WinRM answered HTTP " + std::to_string(reply.status) + " without a fault", reply.status);
  return reply.soap;
}

QString Session::open_shell() { return soap::parse_shell_id(call(soap::create_shell(impl_->addressing))); }

QString Session::run_command(const QString& shell_id, const QString& command, const QStringList& arguments) {
  return soap::parse_command_id(call(soap::command(impl_->addressing, shell_id, command, arguments)));
}

CommandOutput Session::get_command_output(const QString& shell_id, const QString& command_id) {
  using clock = std::chrono::steady_clock;
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = clock::now() + std::chrono::seconds(impl_->options.operation_timeout);
  CommandOutput out;
  while (true) {
    soap::ReceiveChunk chunk;
    try {
      chunk = soap::parse_receive(call(soap::receive(impl_->addressing, shell_id, command_id)), command_id);
    } catch (const WinRMSoapFault& fault) {
      // No output within the service's wait: ask again while time is left.
      const bool timed_out = fault.wsman_code() == QLatin1String(soap::WSMAN_TIMED_OUT_CODE) ||
                             fault.subcode().endsWith(QLatin1String(":TimedOut"));
      if (!timed_out) throw;
      // With a limit of 120 s, a fault after 90 s leads to another request and one after 121 s
      // throws. This exception does not pass through call(), so transport_failed stays false and
      // run_cmd still deletes the shell.
      if (clock::now() >= deadline)
        throw WinRMTimeoutError("the remote command did not finish within the operation time-out of " +
                                std::to_string(impl_->options.operation_timeout) + "s");
      continue;
    }
    // The chunks are joined as raw bytes, so a multi-byte character split between two of them
    // comes out whole.
    out.std_out += chunk.std_out;
    out.std_err += chunk.std_err;
    if (chunk.done) {
      out.exit_code = chunk.exit_code.value_or(0);
      return out;
    }
  }
}

void Session::signal_terminate(const QString& shell_id, const QString& command_id) {
  call(soap::signal(impl_->addressing, shell_id, command_id, QString::fromLatin1(soap::SIGNAL_TERMINATE)));
}

void Session::close_shell(const QString& shell_id) { call(soap::delete_shell(impl_->addressing, shell_id)); }

CommandOutput Session::run_cmd(const QString& command, const QStringList& arguments) {
  // The flag would otherwise keep its value from an earlier failed run on this session and
  // suppress the cleanup of this one.
  impl_->transport_failed = false;
  // Opened outside the try block: when this fails there is no shell id to delete.
  const QString shell = open_shell();
  CommandOutput out;
  try {
    const QString id = run_command(shell, command, arguments);
    out = get_command_output(shell, id);
    try {
      signal_terminate(shell, id);
    } catch (const WinRMSoapFault& e) {
      // The command has ended already; a refused terminate changes nothing.
      logger().debug(QStringLiteral("WinRM terminate refused: %1").arg(QString::fromStdString(e.what())));
    }
  } catch (...) {
    if (impl_->transport_failed) throw;
    try {
      // An error from this cleanup is caught and logged, so the rethrow below still delivers the
      // error that ended the run.
      close_shell(shell);
    } catch (const std::exception& e) {
      logger().debug(QStringLiteral("WinRM shell not deleted: %1").arg(QString::fromStdString(e.what())));
    }
    throw;
  }
  try {
    close_shell(shell);
  } catch (const WinRMSoapFault& e) {
    // The output is complete; the service removes idle shells itself.
    logger().warning(QStringLiteral("WinRM shell not deleted: %1").arg(QString::fromStdString(e.what())));
  }
  return out;
}

PsResult Session::run_ps(const QString& script) {
  const CommandOutput out = run_cmd(QStringLiteral("powershell"), powershell_arguments(script));
  return {out.exit_code, out.std_out, clixml_errors_to_text(out.std_err)};
}

}  // namespace velmora::winrm
