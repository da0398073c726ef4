// The WS-Management messages and the parsing of the service's replies.
#include "velmora/winrm/soap.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include "velmora/winrm/client.h"
#include "velmora/winrm/errors.h"

using namespace velmora::winrm;

namespace {

// Text of every element with that local name, in document order.
QStringList texts(const QByteArray& xml, const char* name) {
  QStringList out;
  QXmlStreamReader r(xml);
  // Names are compared without their namespace prefix. readElementText moves on to the end tag and
  // raises an error on child elements, so this suits only elements that hold plain text. An error
  // also ends the loop, and the check below then reports it.
  while (!r.atEnd())
    if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String(name)) out << r.readElementText();
  EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
  return out;
}

soap::Addressing addressing() {
  soap::Addressing a;
  a.to = QStringLiteral("http://10.0.0.5:5985/wsman");
  a.operation_timeout = 120;
  return a;
}

TEST(SoapRequests, CommandCarriesTheHeadersAndTheArguments) {
  const QByteArray xml = soap::command(addressing(), QStringLiteral("SHELL-1"), QStringLiteral("powershell"),
                                       {QStringLiteral("-NoProfile"), QStringLiteral("a<b&\"c\"")});
  EXPECT_EQ(texts(xml, "To"), QStringList{QStringLiteral("http://10.0.0.5:5985/wsman")});
  EXPECT_EQ(texts(xml, "Action"), QStringList{QString::fromLatin1(soap::ACTION_COMMAND)});
  EXPECT_EQ(texts(xml, "ResourceURI"), QStringList{QString::fromLatin1(soap::RESOURCE_CMD)});
  // The 120 seconds of addressing() are written as an XML duration.
  EXPECT_EQ(texts(xml, "OperationTimeout"), QStringList{QStringLiteral("PT120S")});
  EXPECT_EQ(texts(xml, "Selector"), QStringList{QStringLiteral("SHELL-1")});
  EXPECT_EQ(texts(xml, "Command"), QStringList{QStringLiteral("powershell")});
  // Markup characters in arguments arrive as text.
  EXPECT_EQ(texts(xml, "Arguments"), (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("a<b&\"c\"")}));
  // ASSERT stops the test here if there is no MessageID, so the index 0 below is valid.
  ASSERT_EQ(texts(xml, "MessageID").size(), 1);
  EXPECT_TRUE(texts(xml, "MessageID")[0].startsWith(QStringLiteral("uuid:")));
}

TEST(SoapRequests, EachRequestNamesItsAction) {
  const soap::Addressing a = addressing();
  // The name is read back from the finished message, which ties each builder to the action it
  // writes.
  EXPECT_EQ(soap::action_name(soap::create_shell(a)), QStringLiteral("Create"));
  EXPECT_EQ(soap::action_name(soap::receive(a, "S", "C")), QStringLiteral("Receive"));
  EXPECT_EQ(soap::action_name(soap::signal(a, "S", "C", soap::SIGNAL_TERMINATE)), QStringLiteral("Signal"));
  EXPECT_EQ(soap::action_name(soap::delete_shell(a, "S")), QStringLiteral("Delete"));
  EXPECT_EQ(texts(soap::signal(a, "S", "C", soap::SIGNAL_TERMINATE), "Code"),
            QStringList{QString::fromLatin1(soap::SIGNAL_TERMINATE)});
  EXPECT_EQ(texts(soap::create_shell(a), "OutputStreams"), QStringList{QStringLiteral("stdout stderr")});
}

// A finished command's reply with two traps: a piece of output from another command, and a piece
// whose command id differs only in case.
const char* const RECEIVE_DONE = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"
 xmlns:rsp="http://schemas.microsoft.com/wbem/wsman/1/windows/shell"><s:Body><rsp:ReceiveResponse>
<rsp:Stream Name="stdout" CommandId="C1">aGVsbG8g</rsp:Stream>
<rsp:Stream Name="stdout" CommandId="OTHER">bm9pc2U=</rsp:Stream>
<rsp:Stream Name="stdout" CommandId="c1" End="true">d29ybGQ=</rsp:Stream>
<rsp:Stream Name="stderr" CommandId="C1" End="true">b29wcw==</rsp:Stream>
<rsp:CommandState CommandId="C1" State="http://schemas.microsoft.com/wbem/wsman/1/windows/shell/CommandState/Done">
<rsp:ExitCode>4294967295</rsp:ExitCode></rsp:CommandState></rsp:ReceiveResponse></s:Body></s:Envelope>)";

TEST(SoapReplies, ReceiveJoinsTheCommandsStreamsAndKeepsTheExitCodeBits) {
  const soap::ReceiveChunk c = soap::parse_receive(RECEIVE_DONE, QStringLiteral("C1"));
  // The id is compared without regard to case, so "C1" and "c1" both count and give "hello " and
  // "world", while the piece marked OTHER is left out.
  EXPECT_EQ(c.std_out, QByteArray("hello world"));
  EXPECT_EQ(c.std_err, QByteArray("oops"));
  EXPECT_TRUE(c.done);
  ASSERT_TRUE(c.exit_code.has_value());
  // 4294967295 does not fit a signed 32-bit number. Its bits are kept, which reads as -1, the
  // value a program ending with -1 had in mind.
  EXPECT_EQ(*c.exit_code, -1);  // 0xFFFFFFFF
}

TEST(SoapReplies, RunningStateIsNotDone) {
  // Only the state changes; the End marks and the exit code stay. So it is the state alone that
  // decides whether the command is done.
  const QByteArray xml = QByteArray(RECEIVE_DONE).replace("CommandState/Done", "CommandState/Running");
  EXPECT_FALSE(soap::parse_receive(xml, QStringLiteral("C1")).done);
}

TEST(SoapReplies, FaultCodesAndTexts) {
  const char* xml = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><s:Fault>
<s:Code><s:Value>s:Receiver</s:Value><s:Subcode><s:Value>w:TimedOut</s:Value></s:Subcode></s:Code>
<s:Reason><s:Text xml:lang="en-US">The operation timed out. </s:Text></s:Reason>
<s:Detail><f:WSManFault xmlns:f="http://schemas.microsoft.com/wbem/wsman/1/wsmanfault" Code="2150858793"
 Machine="h"><f:Message>Service wait expired.</f:Message></f:WSManFault></s:Detail></s:Fault></s:Body></s:Envelope>)";
  const auto f = soap::parse_fault(xml);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->code, QStringLiteral("s:Receiver"));
  EXPECT_EQ(f->subcode, QStringLiteral("w:TimedOut"));
  // The space at the end of the reason in the reply is trimmed.
  EXPECT_EQ(f->reason, QStringLiteral("The operation timed out."));
  EXPECT_EQ(f->wsman_code, QStringLiteral("2150858793"));
  // The message in the fault's detail is preferred to the general reason, as it says more about
  // the cause.
  EXPECT_EQ(f->text(), QStringLiteral("Service wait expired."));
  // The client depends on this to tell a wait without output, after which it asks again, from a
  // real failure.
  EXPECT_TRUE(f->timed_out());
  // A reply without a fault gives no value, so any reply can be passed in to find out whether it
  // is one.
  EXPECT_FALSE(soap::parse_fault(RECEIVE_DONE).has_value());
}

TEST(SoapReplies, MissingItemsAndBrokenXmlAreProtocolErrors) {
  // Well-formed XML that lacks the expected item must raise the same error as XML that cannot be
  // parsed, so callers have one type to handle.
  const char* empty = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body/></s:Envelope>)";
  EXPECT_THROW(soap::parse_shell_id(empty), WinRMProtocolError);
  EXPECT_THROW(soap::parse_command_id(empty), WinRMProtocolError);
  EXPECT_THROW(soap::parse_receive(empty, QStringLiteral("C")), WinRMProtocolError);
  EXPECT_THROW(soap::parse_shell_id("<unclosed"), WinRMProtocolError);
  const char* created = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"
 xmlns:w="http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd"><s:Body><x:ResourceCreated xmlns:x="urn:x">
<w:SelectorSet><w:Selector Name="ShellId">ABC-1</w:Selector></w:SelectorSet></x:ResourceCreated></s:Body></s:Envelope>)";
  // The id is found through the selector named ShellId, although the element around it is in an
  // unrelated namespace.
  EXPECT_EQ(soap::parse_shell_id(created), QStringLiteral("ABC-1"));
}

TEST(PowerShell, ScriptIsPassedAsBase64OfUtf16le) {
  // Three characters become 6 bytes in UTF-16, low byte first: 64 00 69 00 72 00. Six bytes make 8
  // Base64 characters with no padding.
  EXPECT_EQ(encode_powershell(QStringLiteral("dir")), QStringLiteral("ZABpAHIA"));
  const QStringList args = powershell_arguments(QStringLiteral("dir"));
  // Base64 has no spaces or quotes, so the script needs no quoting on the command line. The other
  // two switches keep profile scripts and prompts out of the run.
  EXPECT_EQ(args, (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                               QStringLiteral("-EncodedCommand"), QStringLiteral("ZABpAHIA")}));
}

TEST(PowerShell, ClixmlErrorRecordsBecomeText) {
  const QByteArray clixml =
      "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">"
      "<Obj S=\"progress\" RefId=\"0\"><TN RefId=\"0\"><T>System.Management.Automation.PSCustomObject</T></TN>"
      "</Obj><S S=\"Error\">Get-Item : Cannot find path 'C:\\nope'_x000D__x000A_</S>"
      "<S S=\"Error\">    + CategoryInfo : ObjectNotFound_x000D__x000A_</S></Objs>";
  // Only the error strings are kept and joined in order; the progress object is dropped. Each
  // escaped line end becomes a real one.
  EXPECT_EQ(clixml_errors_to_text(clixml),
            QByteArray("Get-Item : Cannot find path 'C:\\nope'\r\n    + CategoryInfo : ObjectNotFound\r\n"));
  // Text without the CLIXML header, such as a native program writes, passes through unchanged.
  EXPECT_EQ(clixml_errors_to_text("plain error\n"), QByteArray("plain error\n"));
}

}  // namespace
