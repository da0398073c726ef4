// The local shell session: the registry expansion, the environment block
// (private roots, PATH order, Windows defaults, the device and the tab's adb
// server), the argument vectors, the UTF-8 tail rule, the output
// transcoder, and sessions of the stand-in Windows shells over pipes
// (folders, echo, Command Prompt's code page, stops that end the whole tree).
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>

#include "support/gui/stand_in_shell.h"
#include "velmora/platform/process.h"
#include "velmora/platform/windows_services.h"
#include "velmora/terminal/local_terminal.h"

namespace velmora {
namespace {

using RV = RegistryValue;

// A missing variable reads as the text <unset>, so absence can be compared like a value and stays
// distinct from a variable that is set but empty.
QString get(const EnvBlock& env, const QString& name) {
  return env_value(env, name).value_or(QStringLiteral("<unset>"));
}

// ---- registry expansion ----

TEST(ExpandRegistryEnv, ReferencesExpandWithoutCaseAndUnknownOnesStay) {
  // The number in each value is its registry type: 2 marks text whose %NAME% references expand, 1
  // marks plain text that is stored as it stands.
  const EnvBlock env =
      expand_registry_env({{"Tools", "%systemroot%\\tools;%NOBODY%;$env:X", 2}, {"Plain", "%SystemRoot%", 1}}, {}, {},
                          {{"SystemRoot", "C:\\Windows"}});
  // %systemroot% finds SystemRoot despite the different case. %NOBODY% has no value, so it stays
  // as text instead of turning into nothing, and $env:X is not a reference in this syntax.
  EXPECT_EQ(get(env, "Tools"), "C:\\Windows\\tools;%NOBODY%;$env:X");
  EXPECT_EQ(get(env, "Plain"), "%SystemRoot%");
}

TEST(ExpandRegistryEnv, AnExpandableValueSeesAPlainValueOfItsScope) {
  // Both is listed ahead of the Base it refers to. Expanding strictly in list order would leave
  // %Base% unresolved, so the plain values have to be stored before the first expansion.
  const EnvBlock env = expand_registry_env({{"Both", "%Base%\\bin", 2}, {"Base", "D:\\sdk", 1}}, {}, {}, {});
  EXPECT_EQ(get(env, "Both"), "D:\\sdk\\bin");
  // Plain values come first, then expandable ones.
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0].first, "Base");
}

struct PathCase {
  const char* name;
  // The machine's and the user's Path as the registry holds them, and the one value they should
  // join into.
  QString machine, user, expected;
};
class RegistryPath : public ::testing::TestWithParam<PathCase> {};
TEST_P(RegistryPath, TheUserPathIsAppended) {
  const PathCase& c = GetParam();
  // The two scopes spell the name differently, Path and PATH, so each row also checks that they
  // are merged as one variable.
  const EnvBlock env = expand_registry_env({{"Path", c.machine, 2}}, {{"PATH", c.user, 2}});
  EXPECT_EQ(get(env, "path"), c.expected);
  EXPECT_EQ(env.front().first, "Path") << "the first spelling stays";
}
// "C:\A;" and "C:\B" join with a single semicolon, because the machine value loses its trailing
// ones first. That also turns "C:\A;;" with an empty user value into "C:\A". With no machine value
// the user's text is taken as it is, its trailing semicolon included.
INSTANTIATE_TEST_SUITE_P(Table, RegistryPath,
                         ::testing::Values(PathCase{"OneSemicolon", "C:\\A;", "C:\\B", "C:\\A;C:\\B"},
                                           PathCase{"EmptyUserPath", "C:\\A;;", "", "C:\\A"},
                                           PathCase{"NoMachinePath", "", "C:\\B;", "C:\\B;"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExpandRegistryEnv, AUserValueOfAnotherNameReplacesTheMachineValue) {
  // Unlike Path, other names are not joined: the user's value D:\T takes the place of the
  // machine's, while the entry keeps its position and its first spelling, TEMP.
  const EnvBlock env = expand_registry_env({{"TEMP", "C:\\Temp", 1}}, {{"Temp", "D:\\T", 1}});
  ASSERT_EQ(env.size(), 1u);
  EXPECT_EQ(env[0], (std::pair<QString, QString>{"TEMP", "D:\\T"}));
}

TEST(ExpandRegistryEnv, LaterValuesSeeMachineAndUserValuesBeforeInheritedOnes) {
  // Root exists twice, as the machine value M and as an inherited value. %Root% must give M, so
  // the registry's own values are looked up before the inherited list, which only helps where the
  // registry has no such name.
  const EnvBlock env =
      expand_registry_env({{"Root", "M", 1}}, {{"Use", "%Root%", 2}}, {{"Vol", "v", 1}}, {{"Root", "inherited"}});
  EXPECT_EQ(get(env, "Use"), "M");
  EXPECT_EQ(get(env, "Vol"), "v");
}

// ---- the environment block ----

ShellEnvOptions windows_options() {
  ShellEnvOptions o;
  // The Windows rules follow this flag and not the host, so drive letters and semicolon lists can
  // be checked on a system that has /proc and /bin/sh, which other tests here need.
  o.windows = true;
  return o;
}

TEST(BuildShellEnv, InheritedValuesWinOverTheRegistryWhateverTheCase) {
  ShellEnvOptions o = windows_options();
  o.registry = {{"TEMP", "C:\\reg"}, {"Only", "reg"}};
  // The inherited block holds the name twice. The first entry wins with its spelling, so C:\mine
  // stays under temp, and both the second entry and the registry's TEMP are dropped. Only has no
  // inherited rival and comes from the registry.
  const EnvBlock env = build_shell_env({{"temp", "C:\\mine"}, {"TEMP", "dropped"}}, o);
  EXPECT_EQ(get(env, "TEMP"), "C:\\mine");
  EXPECT_EQ(env.front().first, "temp");
  EXPECT_EQ(get(env, "Only"), "reg");
}

TEST(BuildShellEnv, PathEntriesAppearOnceUnquotedInTheirFirstPlaceWithAdbFirst) {
  ShellEnvOptions o = windows_options();
  // The trailing backslash is deliberate: the root must still match C:\App\qt\bin in the inherited
  // Path.
  o.private_roots = QStringList{QStringLiteral("C:\\App\\qt\\")};
  // This folder lies under the private root and still has to survive, so the filter must not be
  // applied to the folders the options themselves prepend.
  o.prepend = QStringList{QStringLiteral("C:\\App\\qt\\adb")};
  o.append = QStringList{QStringLiteral("D:\\scrcpy")};
  o.registry = {{"Path", "c:\\tools\\;E:\\reg"}};
  o.system_root = "C:\\Windows";
  const EnvBlock env =
      build_shell_env({{"Path", "\" C:\\Tools \";;C:\\App\\qt\\bin;C:\\tools\\;c:/TOOLS;F:\\mine"}}, o);
  // The order is prepended folders, inherited entries, registry entries, the Windows folders
  // derived from system_root, then appended folders. Programs the user put on the inherited path
  // are thus found before those of the later groups.
  EXPECT_EQ(get(env, "PATH"),
            "C:\\App\\qt\\adb;C:\\Tools;F:\\mine;E:\\reg;C:\\Windows\\System32;C:\\Windows;"
            "C:\\Windows\\System32\\Wbem;C:\\Windows\\System32\\WindowsPowerShell\\v1.0;D:\\scrcpy");
  // The lookup by get ignores case, so the name's spelling needs its own check: the entry must
  // still be called Path, as it was inherited.
  EXPECT_EQ(find_if(env.begin(), env.end(), [](const auto& p) { return p.first == "Path"; }) != env.end(), true);
}

TEST(BuildShellEnv, PrivatePartsOfOtherVariablesGo) {
  ShellEnvOptions o = windows_options();
  o.private_roots = QStringList{QStringLiteral("C:\\App\\qt")};
  // Values are cut at the semicolons and lose just their private parts: MIXED keeps D:\own.
  // QT_PLUGIN_PATH has nothing left and is removed altogether, since an empty variable would still
  // count as set for the programs the shell starts.
  const EnvBlock env = build_shell_env(
      {{"QT_PLUGIN_PATH", "C:\\App\\qt\\plugins"}, {"MIXED", "C:\\App\\qt\\qml;D:\\own"}, {"OTHER", "x"}}, o);
  EXPECT_EQ(get(env, "QT_PLUGIN_PATH"), "<unset>");
  EXPECT_EQ(get(env, "MIXED"), "D:\\own");
  EXPECT_EQ(get(env, "OTHER"), "x");
}

TEST(BuildShellEnv, WindowsDefaultsFillWhatIsMissing) {
  // Neither the base nor the options give a system root, so C:\Windows is assumed and the ComSpec
  // path is expected below that same folder.
  const EnvBlock env = build_shell_env({}, windows_options());
  EXPECT_EQ(get(env, "SystemRoot"), "C:\\Windows");
  EXPECT_EQ(get(env, "windir"), "C:\\Windows");
  EXPECT_EQ(get(env, "SystemDrive"), "C:");
  EXPECT_EQ(get(env, "ComSpec"), "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(get(env, "PATHEXT"), ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC");
}

TEST(BuildShellEnv, NoDefaultCurrentDirectoryInExePathGoesUnlessTheRegistrySetsIt) {
  // When set, this variable stops Command Prompt from looking for programs in the current folder.
  // An inherited copy may belong to the application alone, so it is dropped; the same value in the
  // registry is the user's setting and stays.
  const EnvBlock base = {{"NoDefaultCurrentDirectoryInExePath", "1"}};
  EXPECT_EQ(get(build_shell_env(base, windows_options()), "NoDefaultCurrentDirectoryInExePath"), "<unset>");
  ShellEnvOptions o = windows_options();
  o.registry = {{"NoDefaultCurrentDirectoryInExePath", "1"}};
  EXPECT_EQ(get(build_shell_env(base, o), "NoDefaultCurrentDirectoryInExePath"), "1");
}

TEST(BuildShellEnv, PythonWritesUtf8UnlessItsEncodingIsChosen) {
  EXPECT_EQ(get(build_shell_env({}, windows_options()), "PYTHONIOENCODING"), "utf-8");
  // PYTHONUTF8 is present but empty. Its presence alone counts as a choice, so no PYTHONIOENCODING
  // is added beside it.
  EXPECT_EQ(get(build_shell_env({{"PYTHONUTF8", ""}}, windows_options()), "PYTHONIOENCODING"), "<unset>");
  EXPECT_EQ(get(build_shell_env({{"PYTHONIOENCODING", "cp850"}}, windows_options()), "PYTHONIOENCODING"), "cp850");
}

TEST(BuildShellEnv, OffWindowsPathUsesColonsAndNoWindowsFolders) {
  ShellEnvOptions o;
  o.windows = false;
  o.prepend = QStringList{QStringLiteral("/opt/adb")};
  // /usr/bin/ repeats /usr/bin apart from the slash and is dropped, while /Usr/bin stays: off
  // Windows, names that differ in case are different folders.
  const EnvBlock env = build_shell_env({{"PATH", "/usr/bin:/usr/bin/:/Usr/bin"}}, o);
  EXPECT_EQ(get(env, "PATH"), "/opt/adb:/usr/bin:/Usr/bin");
  EXPECT_EQ(get(env, "ComSpec"), "<unset>");
}

// The shell's adb asks the server the tab's own adb asks: the tab's adb gets
// -H and -P for a remote server, -P for another local port, and otherwise
// takes ANDROID_ADB_SERVER_* from the environment it inherits.
struct ServerCase {
  const char* name;
  // An empty host stands for a server on this machine.
  QString host;
  int port;
  bool inherited;  // the application was started with ANDROID_ADB_SERVER_PORT=9999 and _ADDRESS=h
  // What the shell should see afterwards, with <unset> where the variable must be absent.
  QString port_var, address_var;
};
class ShellServer : public ::testing::TestWithParam<ServerCase> {};
TEST_P(ShellServer, TheEnvironmentNamesTheTabsAdbServerAndDevice) {
  const ServerCase& c = GetParam();
  ShellEnvOptions o = windows_options();
  o.serial = "127.0.0.1:5601";
  o.adb = "C:\\pt\\adb.exe";
  o.adb_server_host = c.host;
  o.adb_server_port = c.port;
  // A serial left over from the application's own environment, which the session's serial has to
  // replace. If it stayed, adb commands typed in the shell would go to another device.
  EnvBlock base{{"ANDROID_SERIAL", "old"}};
  if (c.inherited) base.insert(base.end(), {{"ANDROID_ADB_SERVER_PORT", "9999"}, {"ANDROID_ADB_SERVER_ADDRESS", "h"}});
  const EnvBlock env = build_shell_env(base, o);
  EXPECT_EQ(get(env, "ANDROID_SERIAL"), "127.0.0.1:5601");
  EXPECT_EQ(get(env, "ADB"), "C:\\pt\\adb.exe");
  EXPECT_EQ(get(env, "ANDROID_ADB_SERVER_PORT"), c.port_var);
  EXPECT_EQ(get(env, "ANDROID_ADB_SERVER_ADDRESS"), c.address_var);
}
// Locally, port 5037 writes nothing, so an inherited 9999 and h live on; port 15037 writes the
// port alone and h remains. A remote host writes both variables, even for 5037: otherwise the
// inherited 9999 would be combined with the host 10.0.0.7.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellServer,
    ::testing::Values(ServerCase{"Local", "", 5037, false, "<unset>", "<unset>"},
                      ServerCase{"LocalKeepsTheInheritedServer", "", 5037, true, "9999", "h"},
                      ServerCase{"NonDefaultPort", "", 15037, false, "15037", "<unset>"},
                      ServerCase{"NonDefaultPortKeepsTheInheritedAddress", "", 15037, true, "15037", "h"},
                      ServerCase{"Remote", "10.0.0.7", 5038, true, "5038", "10.0.0.7"},
                      ServerCase{"RemoteOnTheDefaultPort", "10.0.0.7", 5037, true, "5037", "10.0.0.7"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- argument vectors ----

TEST(ShellArgv, TakesTheShellUnderTheSystemRootWhenItExists) {
  // The question whether a file exists is passed in as a function, so both outcomes can be tested
  // without a Windows folder on the disk.
  auto yes = [](const QString&) { return true; };
  auto no = [](const QString&) { return false; };
  const QStringList ps = shell_argv("PowerShell", "D:\\Win", yes);
  // -NoExit is needed because -Command alone would end PowerShell once the UTF-8 setup has run,
  // and the session with it.
  EXPECT_EQ(ps, (QStringList{"D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "-NoLogo", "-NoExit",
                             "-ExecutionPolicy", "Bypass", "-Command", POWERSHELL_UTF8_COMMAND}));
  // Where the full path does not exist, the bare file name is used and finding the program is left
  // to the system's search.
  EXPECT_EQ(shell_argv("powershell", {}, no).front(), "powershell.exe");
  EXPECT_EQ(shell_argv("cmd", {}, yes), QStringList{"C:\\Windows\\System32\\cmd.exe"});
  // An unknown shell type is no error: it gets Command Prompt. In the line before, the empty
  // system root falls back to C:\Windows.
  EXPECT_EQ(shell_argv("anything", {}, no), QStringList{"cmd.exe"});
}

// ---- the tail rule and the transcoder ----

struct TailCase {
  const char* name;
  QByteArray bytes;
  // How many bytes at the end begin a UTF-8 sequence whose rest has not arrived yet.
  int tail;
};
class Utf8Tail : public ::testing::TestWithParam<TailCase> {};
TEST_P(Utf8Tail, CountsTheCutOffSequence) { EXPECT_EQ(incomplete_utf8_tail(GetParam().bytes), GetParam().tail); }
// E2 announces three bytes, so E2 82 is one short and counts 2, while E2 82 AC is complete and
// counts 0. F0 announces four, so three present bytes count 3. Three lone 80 bytes have no lead
// byte that more input could complete, so nothing is held back for them.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Tail,
                         ::testing::Values(TailCase{"E282", QByteArray("x\xE2\x82"), 2},
                                           TailCase{"E282AC", QByteArray("x\xE2\x82\xAC"), 0},
                                           TailCase{"F09F98", QByteArray("x\xF0\x9F\x98"), 3},
                                           TailCase{"Lead", QByteArray("x\xC3"), 1},
                                           TailCase{"Ascii", QByteArray("abc"), 0},
                                           TailCase{"ThreeContinuations", QByteArray("\x80\x80\x80"), 0},
                                           TailCase{"Empty", QByteArray(), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputTranscoder, ConvertsOnlyTheLineThatIsNotUtf8) {
  const auto codec = code_page_codec(850);
  ASSERT_TRUE(codec.has_value());
  OutputTranscoder t(*codec);
  // "é" is 0x82 in code page 850.
  const QByteArray out = t.feed(QByteArray("caf\xC3\xA9\r\nr\x82sum\x82\r\n"));
  // The choice is made per line. The first line is valid UTF-8 and passes through; in the second,
  // 0x82 cannot start a sequence, so that line alone is decoded as code page 850. Decoding the
  // whole chunk in one way would garble one of the two lines.
  EXPECT_EQ(QString::fromUtf8(out), QStringLiteral("café\r\nrésumé\r\n"));
}

TEST(OutputTranscoder, ValidUtf8PassesUnchangedAndACutSequenceWaitsForItsRest) {
  OutputTranscoder t(QByteArrayLiteral("IBM850"));
  // E2 82 is the start of "€" and is kept back, but the text before it goes out at once, so a
  // prompt is not delayed by a cut character.
  EXPECT_EQ(t.feed(QByteArray("price \xE2\x82")), QByteArray("price "));
  EXPECT_FALSE(t.held_expired(std::chrono::hours(1)));
  // A limit of zero is reached as soon as something is held, so this call shows that bytes are
  // waiting; the same call after the next feed shows that none are.
  EXPECT_TRUE(t.held_expired(std::chrono::milliseconds(0)));
  EXPECT_EQ(t.feed(QByteArray("\xAC!\n")), QByteArray("\xE2\x82\xAC!\n"));
  EXPECT_FALSE(t.held_expired(std::chrono::milliseconds(0)));
}

TEST(OutputTranscoder, AHeldSequenceIsReleasedByTheFinalFeedInTheFallback) {
  OutputTranscoder t(QByteArrayLiteral("IBM850"));
  EXPECT_EQ(t.feed(QByteArray("\xE2\x82")), QByteArray());
  // 0xE2 and 0x82 in code page 850.
  EXPECT_EQ(QString::fromUtf8(t.feed({}, true)), QTextCodec::codecForName("IBM850")->toUnicode("\xE2\x82"));
  // The final feed must leave nothing behind, or a caller that polls for expired bytes would go on
  // finding some after the end of the output.
  EXPECT_FALSE(t.held_expired(std::chrono::milliseconds(0)));
}

// ---- sessions of the stand-in shells ----

class StandInShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The log's path lies inside dir_, so it is made here, after the check that the folder exists,
    // and not as a plain member.
    log_.emplace(dir_.filePath(QStringLiteral("shell.log")));
  }
  void TearDown() override { log_.reset(); }
  QStringList logged() const { return log_->lines(); }
  std::unique_ptr<LocalShellSession> start(const QString& type, const char* mode) {
    LocalShellSession::Options o;
    o.shell_type = type;
    o.serial = QStringLiteral("127.0.0.1:5601");
    o.cwd = dir_.path();
    // Differs from adb's default 5037, so it has to show up in the shell's environment; the
    // PowerShell test prints it.
    o.adb_server_port = 15037;
    o.argv = QStringList{QString::fromUtf8(FAKEWINSHELL_PATH), QString::fromLatin1(mode)};
    o.windows = false;
    return std::make_unique<LocalShellSession>(o);
  }
  // The output from now on, read until it ends with `tail` (or time is up).
  static QByteArray read_until(LocalShellSession& s, const QByteArray& tail, int timeout_ms = 5000) {
    // On a timeout the caller gets what has arrived so far, so a failed comparison prints the
    // partial output instead of hanging.
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.endsWith(tail) && t.elapsed() < timeout_ms) got += s.read();
    return got;
  }
  QTemporaryDir dir_;
  std::optional<test::StandInShellLog> log_;
};

TEST_F(StandInShell, PowerShellTracksItsFolderAndEchoesEachLineOnce) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("sub")));
  auto s = start(QStringLiteral("PowerShell"), "--ps");
  EXPECT_EQ(s->shell_type(), QStringLiteral("powershell"));
  EXPECT_EQ(s->input_code_page(), std::nullopt);
  const QByteArray first = QByteArray("PS ") + dir_.path().toUtf8() + "> ";
  EXPECT_EQ(read_until(*s, first), first);
  ASSERT_TRUE(s->send("cd sub\n"));
  const QByteArray second = QByteArray("PS ") + dir_.path().toUtf8() + "/sub> ";
  // The typed line must occur exactly once before the new prompt. An echo from both the session
  // and the shell would put it there twice, and none would leave the prompt alone.
  EXPECT_EQ(read_until(*s, second), QByteArray("cd sub\r\n") + second);
  ASSERT_TRUE(s->send_line(QStringLiteral("echo $ANDROID_SERIAL $ANDROID_ADB_SERVER_PORT")));
  EXPECT_EQ(read_until(*s, second),
            QByteArray("echo $ANDROID_SERIAL $ANDROID_ADB_SERVER_PORT\r\n127.0.0.1:5601 15037\n") + second);
  EXPECT_EQ(logged(), (QStringList{"cd sub", "echo $ANDROID_SERIAL $ANDROID_ADB_SERVER_PORT"}));
  s->send("exit\n");
  QElapsedTimer t;
  t.start();
  while (s->running() && t.elapsed() < 5000) s->read();
  EXPECT_FALSE(s->running());
}

TEST_F(StandInShell, ALastLineFeedBecomesCrLfAndInnerOnesStay) {
  LocalShellSession::Options o;
  o.shell_type = QStringLiteral("powershell");
  o.cwd = dir_.path();
  o.windows = false;
  const QString file = dir_.filePath(QStringLiteral("bytes"));
  // The byte count makes the check: "a\nb\n" is four bytes, and five once its last line feed
  // becomes CR LF, so head finishes and the shell ends. Left unconverted, head would wait for a
  // fifth byte; with both converted, the file would hold "a\r\nb\r".
  o.argv = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("head -c 5 > '%1'").arg(file)};
  LocalShellSession s(o);
  ASSERT_TRUE(s.send("a\nb\n"));
  QElapsedTimer t;
  t.start();
  while (s.running() && t.elapsed() < 5000) s.read();
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("a\nb\r\n"));
}

TEST_F(StandInShell, CommandPromptInCodePage850EncodesInputAndRefusesWhatItCannotRepresent) {
  // Has to stand before start(), so that the session finds code page 850 when it begins.
  test::CodePage850 cp;
  auto s = start(QStringLiteral("cmd"), "--cmd");
  EXPECT_EQ(s->input_code_page(), std::optional<unsigned>(850u));
  // Off Windows, toNativeSeparators leaves slashes alone, hence the explicit replace: /tmp/x
  // becomes the prompt C:\tmp\x>.
  const QByteArray prompt = "C:" + QDir::toNativeSeparators(dir_.path()).replace(u'/', u'\\').toUtf8() + ">";
  const QByteArray banner = read_until(*s, prompt);
  EXPECT_TRUE(banner.startsWith("Microsoft Windows [Version ")) << banner.toStdString();
  EXPECT_TRUE(banner.contains("(c) Microsoft Corporation. All rights reserved.\r\n"));
  // "€" has no form in code page 850: nothing goes out.
  EXPECT_FALSE(s->send(QStringLiteral("echo 5 €\n").toUtf8()));
  // "é" goes out as the byte 0x82; its echo comes back as UTF-8.
  ASSERT_TRUE(s->send(QStringLiteral("echo résumé\n").toUtf8()));
  const QByteArray echoed = read_until(*s, "\r\n" + prompt);
  EXPECT_EQ(QString::fromUtf8(echoed), QStringLiteral("echo résumé\r\nrésumé\n\r\n") + QString::fromUtf8(prompt));
  // Read as raw bytes, because the encoding itself is under test and the strings of logged() would
  // not show it.
  QFile log(log_->path());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // Nothing of the refused line is here, not even "echo 5 " before the euro sign: input is encoded
  // completely before any of it is written.
  EXPECT_EQ(log.readAll(), QByteArray("echo r\x82sum\x82\n"));
}

// Whether process `pid` has gone (or is only a zombie nobody waits for).
bool gone(int pid) {
  // Signal 0 is not delivered; the call just tells whether the process can still be signalled.
  if (::kill(pid, 0) != 0) return true;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  // The state letter follows the command name in parentheses, and Z marks a zombie. If the file
  // cannot be opened, the process counts as still there and the polling loops ask again.
  return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
}

TEST_F(StandInShell, InterruptEndsTheShellAndTheCommandItRuns) {
  auto s = start(QStringLiteral("powershell"), "--ps");
  const QString pid_file = dir_.filePath(QStringLiteral("pid"));
  // exec keeps the process id, so the number written by echo $$ is that of sleep itself. Its 30
  // seconds outlast the 5-second waits below, so an early end can only come from the stop.
  ASSERT_TRUE(s->send_line(QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(pid_file)));
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(pid_file) && t.elapsed() < 5000) QThread::msleep(10);
  // The redirection creates the file before echo has written to it, so its existence alone does
  // not mean that the id can be read.
  QThread::msleep(50);
  QFile f(pid_file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const int sleeper = f.readAll().trimmed().toInt();
  // Unreadable text converts to 0, and kill with id 0 addresses the test's own process group,
  // which would never look gone.
  ASSERT_GT(sleeper, 0);
  // Taken before the stop, while the session still has its process.
  const int shell = s->proc()->pid();
  // The waiting loop sleeps and runs no event loop, so a callback that comes after interrupt() has
  // returned arrives on another thread; hence the atomic.
  std::atomic<bool> done{false};
  s->interrupt([&] { done = true; });
  // The session counts as ended as soon as interrupt() returns, even if the processes themselves
  // take longer; those are awaited below.
  EXPECT_FALSE(s->running());
  t.restart();
  while (!done && t.elapsed() < 5000) QThread::msleep(5);
  EXPECT_TRUE(done);
  t.restart();
  while (!(gone(sleeper) && gone(shell)) && t.elapsed() < 5000) QThread::msleep(10);
  EXPECT_TRUE(gone(sleeper));
  EXPECT_TRUE(gone(shell));
  // A second stop does nothing more; one on an ended shell answers at once.
  s->close();
  // A plain bool is enough here, as the callback is expected to run inside the call itself.
  bool at_once = false;
  s->interrupt([&] { at_once = true; });
  EXPECT_TRUE(at_once);
}

// A process that ends while a shell's stop still runs: the stop reads
// nothing the exit has freed (the sanitizer build reports such a read, and
// the probe then fails), and a stop begun during the exit still ends the
// shell.
TEST(LocalShellExit, AStopThatOutlivesTheExitReadsNothingItFreed) {
  for (const char* mode : {"close-then-exit", "stop-during-exit"}) {
    SCOPED_TRACE(mode);
    // The end of a whole process is what is tested, so each mode runs in a program of its own,
    // which prints the process id of the shell it started.
    QProcess probe;
    probe.start(QString::fromUtf8(LOCAL_SHELL_EXIT_PROBE), {QString::fromLatin1(mode)});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QByteArray out = probe.readAllStandardOutput(), err = probe.readAllStandardError();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
    // The error output is searched as well as the exit code, so a report fails the test even if
    // the probe still ends with 0.
    for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer"})
      EXPECT_FALSE(err.contains(report)) << err.toStdString();
    const int shell = out.trimmed().toInt();
    ASSERT_GT(shell, 0) << out.toStdString();
    // The shell ends with its input (close-then-exit) or by the stop.
    QElapsedTimer t;
    t.start();
    while (!gone(shell) && t.elapsed() < 10000) QThread::msleep(10);
    EXPECT_TRUE(gone(shell));
  }
}

TEST_F(StandInShell, AProgramThatCannotStartIsRaised) {
  LocalShellSession::Options o;
  // The folder is new and private to this test, so the name is certain not to exist.
  o.argv = QStringList{dir_.filePath(QStringLiteral("no-such-shell"))};
  o.windows = false;
  EXPECT_THROW(LocalShellSession{o}, platform::ProcessStartError);
}

}  // namespace
}  // namespace velmora
