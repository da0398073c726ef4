#pragma once
// The WS-Management messages of the remote shell (create, command, receive,
// signal, delete) and the parsers of their replies.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace velmora::winrm::soap {

inline constexpr char NS_SOAP[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char NS_ADDRESSING[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr char NS_WSMAN[] = "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd";
inline constexpr char NS_MS_WSMAN[] = "http://schemas.microsoft.com/wbem/wsman/1/wsman.xsd";
inline constexpr char NS_SHELL[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell";
inline constexpr char NS_WSMAN_FAULT[] = "http://schemas.microsoft.com/wbem/wsman/1/wsmanfault";

inline constexpr char RESOURCE_CMD[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/cmd";
inline constexpr char ACTION_CREATE[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Create";
inline constexpr char ACTION_DELETE[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer/Delete";
inline constexpr char ACTION_COMMAND[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Command";
inline constexpr char ACTION_RECEIVE[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Receive";
inline constexpr char ACTION_SIGNAL[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/Signal";
inline constexpr char SIGNAL_TERMINATE[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/signal/terminate";
inline constexpr char STATE_DONE[] = "http://schemas.microsoft.com/wbem/wsman/1/windows/shell/CommandState/Done";
// The fault a Receive gets when no output arrived within the operation time-out.
inline constexpr char WSMAN_TIMED_OUT_CODE[] = "2150858793";

// What every request carries.
struct Addressing {
  QString to;                  // the endpoint URL
  int operation_timeout = 60;  // whole seconds
  int max_envelope_size = 153600;
};

QByteArray create_shell(const Addressing& a);
QByteArray command(const Addressing& a, const QString& shell_id, const QString& command, const QStringList& arguments);
QByteArray receive(const Addressing& a, const QString& shell_id, const QString& command_id);
QByteArray signal(const Addressing& a, const QString& shell_id, const QString& command_id, const QString& code);
QByteArray delete_shell(const Addressing& a, const QString& shell_id);

struct Fault {
  QString code;
  QString subcode;
  QString reason;
  QString wsman_code;     // the WSManFault's Code attribute
  QString wsman_message;  // its Message text
  bool timed_out() const;
  // "reason" or the WS-Management message, whichever says more.
  QString text() const;
};
// The fault of a reply, when it is one; nothing for other documents.
std::optional<Fault> parse_fault(const QByteArray& xml);

// Each throws WinRMProtocolError when the reply is not XML or lacks the item.
QString parse_shell_id(const QByteArray& xml);
QString parse_command_id(const QByteArray& xml);

struct ReceiveChunk {
  QByteArray std_out;
  QByteArray std_err;
  bool done = false;
  std::optional<int> exit_code;
};
ReceiveChunk parse_receive(const QByteArray& xml, const QString& command_id);

// The action of a request, for log lines ("Create", "Receive").
QString action_name(const QByteArray& request);

}  // namespace velmora::winrm::soap
