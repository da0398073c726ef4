/*
 * Writes WS-Management requests as SOAP envelopes and reads the replies with a streaming XML
 * parser. Each request function fills a Request with its action, selectors, options and body
 * writer, and build turns it into bytes around one shared header. The create reply yields the
 * shell id that later requests carry as a selector, and the command reply yields the command id
 * that receive and signal name. Nothing is kept between calls, so the caller carries both ids.
 * Reply parsers throw on unusable input, while parse_fault returns nothing instead.
 */
#include "velmora/winrm/soap.h"

#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <functional>
#include <utility>
#include <vector>

#include "velmora/winrm/errors.h"

namespace velmora::winrm::soap {
namespace {

using Pairs = std::vector<std::pair<QString, QString>>;

// The parts in which requests differ. Empty selectors or options leave out their whole element,
// and an unset body leaves an empty Body element, which is how delete_shell sends its request.
struct Request {
  QString action;
  Pairs selectors;
  Pairs options;
  std::function<void(QXmlStreamWriter&)> body;
};

void must_understand(QXmlStreamWriter& w) { w.writeAttribute(NS_SOAP, QStringLiteral("mustUnderstand"), "true"); }

// Elements are written strictly in document order, so each writeStartElement needs its matching
// writeEndElement. A missing one would nest the following headers inside the wrong parent.
QByteArray build(const Addressing& a, const Request& r) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  // Namespaces declared before the first start element are attached to that element, so the
  // Envelope carries all the prefixes and the elements below it reuse them.
  w.writeNamespace(NS_SOAP, QStringLiteral("s"));
  w.writeNamespace(NS_ADDRESSING, QStringLiteral("wsa"));
  w.writeNamespace(NS_WSMAN, QStringLiteral("wsman"));
  w.writeNamespace(NS_MS_WSMAN, QStringLiteral("p"));
  w.writeNamespace(NS_SHELL, QStringLiteral("rsp"));
  w.writeStartElement(NS_SOAP, QStringLiteral("Envelope"));
  w.writeStartElement(NS_SOAP, QStringLiteral("Header"));
  w.writeTextElement(NS_ADDRESSING, QStringLiteral("To"), a.to);
  w.writeStartElement(NS_WSMAN, QStringLiteral("ResourceURI"));
  must_understand(w);
  w.writeCharacters(QString::fromLatin1(RESOURCE_CMD));
  w.writeEndElement();
  w.writeStartElement(NS_ADDRESSING, QStringLiteral("ReplyTo"));
  w.writeStartElement(NS_ADDRESSING, QStringLiteral("Address"));
  must_understand(w);
  w.writeCharacters(QStringLiteral("http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"));
  w.writeEndElement();
  w.writeEndElement();
  w.writeStartElement(NS_ADDRESSING, QStringLiteral("Action"));
  must_understand(w);
  w.writeCharacters(r.action);
  w.writeEndElement();
  w.writeStartElement(NS_WSMAN, QStringLiteral("MaxEnvelopeSize"));
  must_understand(w);
  w.writeCharacters(QString::number(a.max_envelope_size));
  w.writeEndElement();
  // Each build makes a new id, so building the same request twice gives two distinct messages.
  w.writeTextElement(NS_ADDRESSING, QStringLiteral("MessageID"),
                     QStringLiteral("uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
  w.writeStartElement(NS_WSMAN, QStringLiteral("Locale"));
  w.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("en-US"));
  w.writeAttribute(NS_SOAP, QStringLiteral("mustUnderstand"), "false");
  w.writeEndElement();
  w.writeStartElement(NS_MS_WSMAN, QStringLiteral("DataLocale"));
  w.writeAttribute(QStringLiteral("xml:lang"), QStringLiteral("en-US"));
  w.writeAttribute(NS_SOAP, QStringLiteral("mustUnderstand"), "false");
  w.writeEndElement();
  // The time-out is an XML duration in seconds: 60 becomes PT60S.
  w.writeTextElement(NS_WSMAN, QStringLiteral("OperationTimeout"), QStringLiteral("PT%1S").arg(a.operation_timeout));
  if (!r.selectors.empty()) {
    w.writeStartElement(NS_WSMAN, QStringLiteral("SelectorSet"));
    for (const auto& [name, value] : r.selectors) {
      w.writeStartElement(NS_WSMAN, QStringLiteral("Selector"));
      w.writeAttribute(QStringLiteral("Name"), name);
      w.writeCharacters(value);
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  if (!r.options.empty()) {
    w.writeStartElement(NS_WSMAN, QStringLiteral("OptionSet"));
    for (const auto& [name, value] : r.options) {
      w.writeStartElement(NS_WSMAN, QStringLiteral("Option"));
      w.writeAttribute(QStringLiteral("Name"), name);
      w.writeCharacters(value);
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  w.writeEndElement();  // Header
  w.writeStartElement(NS_SOAP, QStringLiteral("Body"));
  // The writer callback runs while Body is open and must close every element it opens, or the end
  // tags below would close the wrong ones.
  if (r.body) r.body(w);
  w.writeEndElement();  // Body
  w.writeEndElement();  // Envelope
  w.writeEndDocument();
  return out;
}

Pairs shell_selector(const QString& shell_id) { return {{QStringLiteral("ShellId"), shell_id}}; }

// The reader is passed only when the XML itself failed; its parse error is then added in
// parentheses to the message.
[[noreturn]] void bad_reply(const QString& what, const QXmlStreamReader* reader = nullptr) {
  QString text = QStringLiteral("unexpected WinRM reply: ") + what;
  if (reader && reader->hasError()) text += QStringLiteral(" (") + reader->errorString() + QStringLiteral(")");
  throw WinRMProtocolError(text.toStdString());
}

// Reads the whole document; calls `visit` at every start element.
void walk(const QByteArray& xml, const std::function<void(QXmlStreamReader&)>& visit) {
  QXmlStreamReader r(xml);
  while (!r.atEnd()) {
    if (r.readNext() == QXmlStreamReader::StartElement) visit(r);
  }
  if (r.hasError()) bad_reply(QStringLiteral("not well-formed XML"), &r);
}

// Compares the namespace URI and the local name, so the prefix a server picks for a namespace does
// not matter.
bool is(const QXmlStreamReader& r, const char* ns, const char* name) {
  return r.namespaceUri() == QLatin1String(ns) && r.name() == QLatin1String(name);
}

}  // namespace

QByteArray create_shell(const Addressing& a) {
  Request r;
  r.action = QString::fromLatin1(ACTION_CREATE);
  // Code page 65001 is UTF-8, so the output of the shell is requested in that encoding.
  r.options = {{QStringLiteral("WINRS_NOPROFILE"), QStringLiteral("FALSE")},
               {QStringLiteral("WINRS_CODEPAGE"), QStringLiteral("65001")}};
  r.body = [](QXmlStreamWriter& w) {
    w.writeStartElement(NS_SHELL, QStringLiteral("Shell"));
    w.writeTextElement(NS_SHELL, QStringLiteral("InputStreams"), QStringLiteral("stdin"));
    w.writeTextElement(NS_SHELL, QStringLiteral("OutputStreams"), QStringLiteral("stdout stderr"));
    w.writeEndElement();
  };
  return build(a, r);
}

QByteArray command(const Addressing& a, const QString& shell_id, const QString& cmd, const QStringList& arguments) {
  Request r;
  r.action = QString::fromLatin1(ACTION_COMMAND);
  r.selectors = shell_selector(shell_id);
  r.options = {{QStringLiteral("WINRS_CONSOLEMODE_STDIN"), QStringLiteral("TRUE")},
               {QStringLiteral("WINRS_SKIP_CMD_SHELL"), QStringLiteral("FALSE")}};
  // The captures are references to the caller's arguments. They stay valid because build runs the
  // body before this function returns; storing the Request for later would break that.
  r.body = [&](QXmlStreamWriter& w) {
    w.writeStartElement(NS_SHELL, QStringLiteral("CommandLine"));
    w.writeTextElement(NS_SHELL, QStringLiteral("Command"), cmd);
    // Each argument gets an element of its own, in list order; an empty list writes none. The
    // writer escapes characters such as & and <, so the text is passed as it is.
    for (const QString& arg : arguments) w.writeTextElement(NS_SHELL, QStringLiteral("Arguments"), arg);
    w.writeEndElement();
  };
  return build(a, r);
}

QByteArray receive(const Addressing& a, const QString& shell_id, const QString& command_id) {
  Request r;
  r.action = QString::fromLatin1(ACTION_RECEIVE);
  r.selectors = shell_selector(shell_id);
  // Asks for both output streams of one command in a single request; parse_receive separates them
  // again by the Name of each Stream.
  r.body = [&](QXmlStreamWriter& w) {
    w.writeStartElement(NS_SHELL, QStringLiteral("Receive"));
    w.writeStartElement(NS_SHELL, QStringLiteral("DesiredStream"));
    w.writeAttribute(QStringLiteral("CommandId"), command_id);
    w.writeCharacters(QStringLiteral("stdout stderr"));
    w.writeEndElement();
    w.writeEndElement();
  };
  return build(a, r);
}

QByteArray signal(const Addressing& a, const QString& shell_id, const QString& command_id, const QString& code) {
  Request r;
  r.action = QString::fromLatin1(ACTION_SIGNAL);
  r.selectors = shell_selector(shell_id);
  r.body = [&](QXmlStreamWriter& w) {
    w.writeStartElement(NS_SHELL, QStringLiteral("Signal"));
    w.writeAttribute(QStringLiteral("CommandId"), command_id);
    w.writeTextElement(NS_SHELL, QStringLiteral("Code"), code);
    w.writeEndElement();
  };
  return build(a, r);
}

QByteArray delete_shell(const Addressing& a, const QString& shell_id) {
  Request r;
  r.action = QString::fromLatin1(ACTION_DELETE);
  r.selectors = shell_selector(shell_id);
  return build(a, r);
}

// Either sign is enough: the numeric WSMan code, or a subcode whose local name is TimedOut. The
// test on the ending accepts any prefix, so w:TimedOut and wsman:TimedOut both match.
bool Fault::timed_out() const {
  return wsman_code == QLatin1String(WSMAN_TIMED_OUT_CODE) || subcode.endsWith(QLatin1String(":TimedOut"));
}

// Falls back in order from the WSMan message to the reason, the subcode and the code. Blank text
// counts as missing, and the result is empty only when all four are.
QString Fault::text() const {
  QString t = wsman_message.trimmed().isEmpty() ? reason.trimmed() : wsman_message.trimmed();
  if (t.isEmpty()) t = subcode.isEmpty() ? code : subcode;
  return t;
}

// Elements before a Fault start tag are skipped, so an ordinary reply ends with no value. Later
// elements fill the fields as they come, and a repeated element overwrites the earlier one.
std::optional<Fault> parse_fault(const QByteArray& xml) {
  std::optional<Fault> fault;
  QXmlStreamReader r(xml);
  // Code and Subcode both hold a Value element, so this remembers which of them encloses the
  // current one.
  enum { None, Code, Subcode } in = None;
  while (!r.atEnd()) {
    const auto token = r.readNext();
    if (token == QXmlStreamReader::EndElement) {
      // Subcode lies inside Code, so leaving it returns to Code and not to None. For Code(Value,
      // Subcode(Value)) the state goes Code, Subcode, Code, None, and the two values land in code
      // and subcode.
      if (is(r, NS_SOAP, "Subcode"))
        in = Code;
      else if (is(r, NS_SOAP, "Code"))
        in = None;
      continue;
    }
    if (token != QXmlStreamReader::StartElement) continue;
    if (is(r, NS_SOAP, "Fault")) {
      fault.emplace();
    } else if (!fault) {
      continue;
    } else if (is(r, NS_SOAP, "Code")) {
      in = Code;
    } else if (is(r, NS_SOAP, "Subcode")) {
      in = Subcode;
    } else if (is(r, NS_SOAP, "Value")) {
      // readElementText also consumes the end tag of the Value, so the loop does not see it.
      const QString v = r.readElementText().trimmed();
      (in == Subcode ? fault->subcode : fault->code) = v;
    } else if (is(r, NS_SOAP, "Text")) {
      // The text may contain markup; including child elements keeps their text, where the default
      // mode would raise a parse error and lose the whole fault.
      fault->reason = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    } else if (r.name() == QLatin1String("WSManFault")) {
      fault->wsman_code = r.attributes().value(QStringLiteral("Code")).toString();
    } else if (r.name() == QLatin1String("Message") && r.namespaceUri() == QLatin1String(NS_WSMAN_FAULT)) {
      fault->wsman_message = r.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
  }
  // A document that breaks off after the Fault element gives no fault either, even if some fields
  // were already filled.
  if (r.hasError()) return std::nullopt;
  return fault;
}

// Accepts the id either as a ShellId element or as a Selector named ShellId, and keeps the first
// non-empty one in document order. The walk still runs to the end, so XML broken after the id is
// refused too.
QString parse_shell_id(const QByteArray& xml) {
  QString id;
  walk(xml, [&](QXmlStreamReader& r) {
    if (!id.isEmpty()) return;
    if (is(r, NS_SHELL, "ShellId")) {
      id = r.readElementText().trimmed();
    } else if (is(r, NS_WSMAN, "Selector") &&
               r.attributes().value(QStringLiteral("Name")) == QLatin1String("ShellId")) {
      id = r.readElementText().trimmed();
    }
  });
  if (id.isEmpty()) bad_reply(QStringLiteral("the Create reply names no ShellId"));
  return id;
}

QString parse_command_id(const QByteArray& xml) {
  QString id;
  walk(xml, [&](QXmlStreamReader& r) {
    if (id.isEmpty() && is(r, NS_SHELL, "CommandId")) id = r.readElementText().trimmed();
  });
  if (id.isEmpty()) bad_reply(QStringLiteral("the Command reply names no CommandId"));
  return id;
}

// Collects what one reply holds for the command. Several Stream elements of the same name are
// joined in document order, and a reply without output is valid as long as it has a
// ReceiveResponse.
ReceiveChunk parse_receive(const QByteArray& xml, const QString& command_id) {
  ReceiveChunk chunk;
  bool seen = false;
  walk(xml, [&](QXmlStreamReader& r) {
    if (is(r, NS_SHELL, "ReceiveResponse")) {
      seen = true;
    } else if (is(r, NS_SHELL, "Stream")) {
      const auto attrs = r.attributes();
      const QString id = attrs.value(QStringLiteral("CommandId")).toString();
      // Output of another command is skipped, while a Stream without a CommandId is accepted. Case
      // is ignored, so the same id in upper and lower case still matches.
      if (!id.isEmpty() && id.compare(command_id, Qt::CaseInsensitive) != 0) return;
      const QString name = attrs.value(QStringLiteral("Name")).toString();
      // Each Stream is decoded on its own before it is appended, because its Base64 may end in
      // padding that must not land in the middle of a longer text.
      const QByteArray data = QByteArray::fromBase64(r.readElementText().trimmed().toLatin1());
      if (name == QLatin1String("stdout"))
        chunk.std_out += data;
      else if (name == QLatin1String("stderr"))
        chunk.std_err += data;
    } else if (is(r, NS_SHELL, "CommandState")) {
      // Only the Done state sets the flag; other states leave it as it is, so the caller knows to
      // ask again.
      if (r.attributes().value(QStringLiteral("State")) == QLatin1String(STATE_DONE)) chunk.done = true;
    } else if (is(r, NS_SHELL, "ExitCode")) {
      bool ok = false;
      // Exit codes are unsigned 32-bit on the wire; keep their bits.
      const qlonglong v = r.readElementText().trimmed().toLongLong(&ok);
      if (!ok) bad_reply(QStringLiteral("the exit code is not a number"));
      chunk.exit_code = static_cast<int>(static_cast<std::uint32_t>(v));
    }
  });
  // Well-formed XML of another kind, such as a fault, ends up here, so the caller should try
  // parse_fault on such a reply.
  if (!seen) bad_reply(QStringLiteral("the Receive reply holds no ReceiveResponse"));
  return chunk;
}

// Stops at the first non-empty Action and does not throw, since it serves log lines only;
// malformed input gives an empty name.
QString action_name(const QByteArray& request) {
  QString action;
  QXmlStreamReader r(request);
  while (!r.atEnd() && action.isEmpty()) {
    if (r.readNext() == QXmlStreamReader::StartElement && is(r, NS_ADDRESSING, "Action"))
      action = r.readElementText().trimmed();
  }
  // Keeps what follows the last slash, so .../transfer/Create gives Create. Without a slash
  // lastIndexOf returns -1, and mid(0) keeps the whole text.
  return action.mid(action.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace velmora::winrm::soap
