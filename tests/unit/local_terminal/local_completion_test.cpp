// Completion of the local shells over a fake Windows tree: command names
// (built-ins, the search path, programs of the current folder), adb and git
// subcommands, scrcpy options, paths and folders, the quoting of inserted
// text for each shell, and the search path's cache.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "velmora/terminal/local_completion.h"

namespace velmora {
namespace {

// Checks local_complete, quote_for_shell and path_commands against real files in temporary
// folders. A Completion holds the new line, or nullopt when nothing can be added, and the
// candidates to list, which stay empty when a single match completes the line. Shell, folder,
// environment and the Windows flag come in through the context, so Windows rules can be tested on
// another system. Quoting is checked inside completed lines, on single names in a table, and by
// letting cmd.exe read the names back. The last test measures the search path's cache by
// differences, as its counter is shared by the process.
class FakeWindowsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    QDir d(root_.path());
    // The names cover a blank, characters that shells treat specially, and a nested folder.
    for (const char* folder : {"Program Files", "$(calc)", "sub", "sub/inner", "bin"}) ASSERT_TRUE(d.mkpath(folder));
    // bin is the search path: adbtool.exe matches PATHEXT, ReadMe has no extension, and x.dll must
    // not become a command.
    for (const char* file : {"run.ps1", "build.bat", "notes.txt", "bin/adbtool.exe", "bin/ReadMe", "bin/x.dll"}) {
      QFile f(d.filePath(QString::fromLatin1(file)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
  }
  CompletionContext context(const char* shell) const {
    CompletionContext c;
    c.shell_type = QString::fromLatin1(shell);
    c.cwd = root_.path();
    // .PS1 is missing from PATHEXT, yet PowerShell is still expected to offer run.ps1 from the
    // current folder.
    c.env = EnvBlock{{"PATH", QDir(root_.path()).filePath("bin")}, {"PATHEXT", ".EXE;.BAT"}};
    c.windows = true;
    return c;
  }
  QTemporaryDir root_;
};

TEST_F(FakeWindowsTree, ABlankLineListsTheShellsCommandsSorted) {
  const Completion ps = local_complete(QStringLiteral("  "), context("powershell"));
  // A blank line has no beginning to extend, so the result is the list alone.
  EXPECT_EQ(ps.first, std::nullopt);
  QStringList sorted = PS_BUILTINS();
  // QString compares by code unit, which puts capitals before small letters.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ps.second, sorted);
  EXPECT_EQ(ps.second.first(), QStringLiteral("Clear-Host")) << "capitals first";
  EXPECT_EQ(local_complete(QString(), context("cmd")).second.size(), CMD_BUILTINS().size());
}

struct LineCase {
  const char* name;
  const char* shell;
  QString line;
  // nullopt means that the typed line stays as it is.
  std::optional<QString> result;
  QStringList candidates;
};

// Joins the fixture with the parameter, so each row runs on a newly made tree.
class CompleteLine : public FakeWindowsTree, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CompleteLine, GivesTheLineAndCandidates) {
  const LineCase& c = GetParam();
  const Completion got = local_complete(c.line, context(c.shell));
  EXPECT_EQ(got.first, c.result);
  EXPECT_EQ(got.second, c.candidates);
}

// One match completes the line and adds a blank: "adb sh" gives "adb shell ". Several matches
// extend it to their common beginning and are listed: "ad" gives "adb" with adb and adbtool. Where
// that adds nothing, as for "ADB re", the list comes alone. An unquoted folder ends in a backslash
// instead of a blank so that typing can go on: "type sub\in" gives "type sub\inner\". A quoted
// Windows folder loses that backslash.
INSTANTIATE_TEST_SUITE_P(
    Table, CompleteLine,
    ::testing::Values(
        // Command names.
        LineCase{"PsScriptOfTheFolder", "powershell", "ru", QStringLiteral(".\\run.ps1 "), {}},
        LineCase{"CmdProgramWithoutExtension", "cmd", "buil", QStringLiteral("build "), {}},
        LineCase{"SearchPathName", "cmd", "adbt", QStringLiteral("adbtool "), {}},
        LineCase{"SearchPathWithoutExtension", "powershell", "readm", QStringLiteral("readme "), {}},
        LineCase{"SeveralWithALongerCommonPrefix", "cmd", "ad", QStringLiteral("adb"), {"adb", "adbtool"}},
        LineCase{"NoCandidate", "cmd", "zzz", std::nullopt, {}},
        // Subcommands and options.
        LineCase{"AdbOneSubcommand", "powershell", "adb sh", QStringLiteral("adb shell "), {}},
        LineCase{"AdbSeveral", "powershell", "ADB re", std::nullopt, {"reboot", "reverse", "remount"}},
        LineCase{"GitOne", "cmd", "git che", QStringLiteral("git checkout "), {}},
        LineCase{
            "ScrcpyOneOption", "powershell", "scrcpy -b 8M --max-s", QStringLiteral("scrcpy -b 8M --max-size "), {}},
        LineCase{"ScrcpyCommonPrefix", "powershell", "scrcpy -", QStringLiteral("scrcpy --"), SCRCPY_SUBCOMMANDS()},
        LineCase{"ScrcpyNoLongerPrefix", "powershell", "scrcpy --t", std::nullopt, {"--turn-screen-off", "--tcpip"}},
        LineCase{"ScrcpyBlankListsAll", "cmd", "scrcpy ", QStringLiteral("scrcpy --"), SCRCPY_SUBCOMMANDS()},
        LineCase{"AdbBlankListsAll", "cmd", "adb ", std::nullopt, ADB_SUBCOMMANDS()},
        // Paths.
        LineCase{"CdListsFoldersOnly",
                 "powershell",
                 "cd ",
                 std::nullopt,
                 {"'$(calc)'", "bin\\", "'Program Files'", "sub\\"}},
        LineCase{"PsQuotesADollarFolder", "powershell", "cd $(", QStringLiteral("cd '$(calc)'"), {}},
        LineCase{"CmdQuotesABlank", "cmd", "cd prog", QStringLiteral("cd \"Program Files\""), {}},
        LineCase{"CmdQuotesParentheses", "cmd", "cd $", QStringLiteral("cd \"$(calc)\""), {}},
        LineCase{"FolderPartIsKept", "powershell", "type sub\\in", QStringLiteral("type sub\\inner\\"), {}},
        LineCase{"OneSlashIsRelativeOnWindows", "cmd", "dir /su", QStringLiteral("dir sub\\"), {}},
        LineCase{"FilesAndFolders", "cmd", "type b", std::nullopt, {"bin\\", "build.bat"}},
        LineCase{"NothingMatches", "cmd", "type q", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeWindowsTree, AMissingShellFolderGivesNoFileOrPathCandidates) {
  CompletionContext c = context("powershell");
  // The folder does not exist, so neither a script nor a path may be offered, not even from the
  // test process's own folder.
  c.cwd = QDir(root_.path()).filePath("gone");
  EXPECT_EQ(local_complete(QStringLiteral("ru"), c).second, QStringList{});
  EXPECT_EQ(local_complete(QStringLiteral("cd s"), c), (Completion{std::nullopt, {}}));
}

TEST_F(FakeWindowsTree, ThePosixShellQuotesInSingleQuotesAndOffersDotSlash) {
  CompletionContext c = context("bash");
  c.windows = false;
  QFile script(QDir(root_.path()).filePath("go.sh"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // A file of the current folder counts as a command for this shell through its execute bit.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // git comes from the known commands, as the fake search path holds none. The script gets ./
  // because a POSIX shell does not look in the current folder by itself.
  EXPECT_EQ(local_complete(QStringLiteral("g"), c).second, (QStringList{"git", "./go.sh"}));
  // Unlike the Windows shells, this one keeps the folder's slash, inside the quotes.
  EXPECT_EQ(local_complete(QStringLiteral("cd Pro"), c).first, QStringLiteral("cd 'Program Files/'"));
  EXPECT_EQ(local_complete(QStringLiteral("cd pro"), c).first, std::nullopt) << "names are case-sensitive";
}

// Hostile names in the shell's folder reach the line only quoted for the
// shell that reads it: a program of the folder as a command name, and
// folders whose names would end or escape the quotes.
class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    QDir d(root_.path());
    // U+2019 is a closing quote to PowerShell. The folder named empty serves as the search path,
    // so no command name comes from there.
    for (const QString& folder : {QStringLiteral("it\u2019s"), QStringLiteral("empty")}) ASSERT_TRUE(d.mkpath(folder));
    for (const char* file : {"a&calc.bat", "a;touch PWNED", "$(calc).ps1", "x'y.ps1", "%USERNAME%.txt"}) {
      QFile f(d.filePath(QString::fromLatin1(file)));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The system shell's case needs the execute bit for its file to be offered as a command.
      f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  }
  CompletionContext context(const char* shell) const {
    CompletionContext c;
    c.shell_type = QString::fromLatin1(shell);
    c.cwd = root_.path();
    c.env = EnvBlock{{"PATH", QDir(root_.path()).filePath("empty")}, {"PATHEXT", ".BAT"}};
    // The shell named sh gets the POSIX rules, the others used here the Windows ones.
    c.windows = c.shell_type != QLatin1String("sh");
    return c;
  }
  QTemporaryDir root_;
};

TEST_F(HostileFolder, NamesAreInsertedQuotedForTheirShell) {
  struct Case {
    const char* name;
    const char* shell;
    QString line;
    std::optional<QString> result;
  };
  // Inside PowerShell's single quotes this character would end the text, so it is doubled like a
  // plain quote.
  const QString q = QStringLiteral("\u2019");
  // A quoted program name in PowerShell is just a string until & calls it, hence the & before the
  // scripts. Command Prompt expands %NAME% even inside quotes, so the percent signs stay outside
  // and the parts between them are quoted: %USERNAME%.txt becomes %"USERNAME"%".txt", which no
  // longer names the variable USERNAME.
  const std::vector<Case> cases{
      {"Command Prompt: a&calc.bat", "cmd", "a&", QStringLiteral("\"a&calc\" ")},
      {"Command Prompt: %USERNAME%.txt", "cmd", "type %U", QStringLiteral("type %\"USERNAME\"%\".txt\"")},
      {"system shell: an executable a;touch PWNED", "sh", "a;", QStringLiteral("'./a;touch PWNED' ")},
      {"PowerShell: a script named $( )", "powershell", "$(", QStringLiteral("& '.\\$(calc).ps1' ")},
      {"PowerShell: a script with a quote", "powershell", "x", QStringLiteral("& '.\\x''y.ps1' ")},
      {"PowerShell: U+2019 in a folder", "powershell", "cd it", "cd 'it" + q + q + "s'"},
      {"PowerShell: U+2019 in a folder, as a path", "powershell", "Get-ChildItem it",
       "Get-ChildItem 'it" + q + q + "s'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each beginning fits one name in the folder, so the line is completed and no candidates are
    // listed.
    EXPECT_EQ(local_complete(k.line, context(k.shell)), (Completion{k.result, {}}));
  }
}

struct QuoteCase {
  QString text;
  ShellKind kind;
  QString quoted;
};
class QuoteForShell : public ::testing::TestWithParam<QuoteCase> {};
TEST_P(QuoteForShell, QuotesWhatTheShellWouldReadOtherwise) {
  EXPECT_EQ(quote_for_shell(GetParam().text, GetParam().kind), GetParam().quoted);
}
// A harmless word comes back unchanged, with its trailing backslash. Once quotes are needed, the
// Windows kinds drop a trailing separator, while Posix keeps it: "it's here\" becomes 'it''s
// here', but $(calc)/ becomes '$(calc)/'. For Cmd a percent sign closes the quotes and the next
// part opens new ones, so a%%b becomes "a"%""%"b" with an empty pair between the signs. PowerShell
// doubles U+2018 to U+201B like the plain single quote, and leaves the double quote U+201C alone.
INSTANTIATE_TEST_SUITE_P(Table, QuoteForShell,
                         ::testing::Values(QuoteCase{"sub\\dir\\", ShellKind::PowerShell, "sub\\dir\\"},
                                           QuoteCase{"C:/x~+.-_", ShellKind::PowerShell, "C:/x~+.-_"},
                                           QuoteCase{"it's here\\", ShellKind::PowerShell, "'it''s here'"},
                                           QuoteCase{"a;b", ShellKind::PowerShell, "'a;b'"},
                                           QuoteCase{"100%", ShellKind::Cmd, "\"100\"%"},
                                           QuoteCase{"%USERNAME%.txt", ShellKind::Cmd, "%\"USERNAME\"%\".txt\""},
                                           QuoteCase{"a%%b", ShellKind::Cmd, "\"a\"%\"\"%\"b\""},
                                           QuoteCase{"C:\\My Dir\\%x%\\", ShellKind::Cmd, "\"C:\\My Dir\"\\%\"x\"%"},
                                           QuoteCase{"^!&%x", ShellKind::Cmd, "\"^!&\"%\"x\""},
                                           QuoteCase{"a^b,c=d!", ShellKind::Cmd, "\"a^b,c=d!\""},
                                           QuoteCase{"plain\\", ShellKind::Cmd, "plain\\"},
                                           QuoteCase{"$(calc)/", ShellKind::Posix, "'$(calc)/'"},
                                           QuoteCase{"a\u2018b\u2019c\u201ad\u201be'f", ShellKind::PowerShell,
                                                     "'a\u2018\u2018b\u2019\u2019c\u201a\u201ad\u201b\u201be''f'"},
                                           QuoteCase{"a\u201cb", ShellKind::PowerShell, "'a\u201cb'"}));

// Command Prompt itself reads every quoted name back as the file of that
// name: wine's cmd.exe types the file the word names, in a private wine
// prefix (made on the first start, a few seconds), with no display.
TEST(CmdQuoting, CommandPromptReadsEveryQuotedNameBackAsItself) {
  QString wine = QStandardPaths::findExecutable(QStringLiteral("wine64"));
  // Some installations keep wine64 outside the search path.
  if (wine.isEmpty() && QFileInfo(QStringLiteral("/usr/lib/wine/wine64")).isExecutable())
    wine = QStringLiteral("/usr/lib/wine/wine64");
  if (wine.isEmpty()) GTEST_SKIP() << "no wine64 to run cmd.exe";
  // The server beside the chosen wine64 is preferred, so that both come from one installation.
  QString wineserver = QFileInfo(wine).dir().filePath(QStringLiteral("wineserver"));
  if (!QFileInfo(wineserver).isExecutable()) wineserver = QStandardPaths::findExecutable(QStringLiteral("wineserver"));
  ASSERT_FALSE(wineserver.isEmpty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The prefix lies in the temporary folder, so the user's own wine settings are neither read nor
  // changed.
  env.insert(QStringLiteral("WINEPREFIX"), dir.filePath(QStringLiteral("prefix")));
  env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
  // Switching these two off keeps wine from offering to install Mono and Gecko while it makes the
  // prefix.
  env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=d"));
  env.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  // The prefix's wine server and its programs end with the test.
  struct EndWine {
    QString wineserver;
    QProcessEnvironment env;
    // end_wine is declared after dir and so destroyed before it: the server has ended when the
    // prefix is deleted. This also holds when an ASSERT leaves the test early.
    ~EndWine() {
      // -k tells the server to end and -w waits until it has, so the order matters.
      for (const char* how : {"-k", "-w"}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(wineserver, {QString::fromLatin1(how)});
        p.waitForFinished(60000);
      }
    }
  } end_wine{wineserver, env};
  const QDir files(dir.filePath(QStringLiteral("files")));
  ASSERT_TRUE(files.mkpath(QStringLiteral(".")));
  // USERNAME and PATH are variables that can be set, so a name quoted wrongly would be expanded
  // and its file missed. The other names try lone and doubled percent signs, carets, exclamation
  // marks, ampersands and blanks.
  const QStringList names{QStringLiteral("%USERNAME%.txt"),   QStringLiteral("%%.txt"),
                          QStringLiteral("a%%b%.txt"),        QStringLiteral("100%"),
                          QStringLiteral("%PATH% & (x).txt"), QStringLiteral("x^y.txt"),
                          QStringLiteral("wow!.txt"),         QStringLiteral("a&b.txt"),
                          QStringLiteral("with space.txt"),   QStringLiteral("^%USERNAME^%!.txt")};
  for (qsizetype i = 0; i < names.size(); ++i) {
    QFile f(files.filePath(names[i]));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The number ties the content to the name's place in the list, and the line end keeps marker-1
    // from matching a marker-10.
    f.write(QByteArray("marker-") + QByteArray::number(i) + "\r\n");
  }
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString word = quote_for_shell(names[i], ShellKind::Cmd);
    SCOPED_TRACE((names[i] + QStringLiteral(" as ") + word).toStdString());
    QProcess cmd;
    cmd.setProcessEnvironment(env);
    // The names are relative, so cmd.exe has to start in their folder.
    cmd.setWorkingDirectory(files.path());
    cmd.start(wine, {QStringLiteral("cmd")});
    ASSERT_TRUE(cmd.waitForStarted(30000));
    // The command goes in through standard input, so that cmd.exe reads the word just as if it had
    // been typed, without a command line being built around it first.
    cmd.write((QStringLiteral("type ") + word + QStringLiteral("\r\n")).toUtf8());
    // The end of the input makes cmd.exe exit.
    cmd.closeWriteChannel();
    // The long limit leaves room for the first pass, which also makes the prefix.
    ASSERT_TRUE(cmd.waitForFinished(90000));
    const QByteArray out = cmd.readAllStandardOutput();
    EXPECT_TRUE(out.contains(QByteArray("marker-") + QByteArray::number(i) + "\r\n")) << out.toStdString();
    // A second marker would mean that the word also reached another file.
    EXPECT_EQ(out.count("marker-"), 1) << out.toStdString();
  }
}

TEST_F(FakeWindowsTree, TheSearchPathIsListedOncePer30SecondsWhilePathStaysTheSame) {
  // The temporary folder is new, so the first call cannot be answered from an earlier listing.
  const EnvBlock env = {{"PATH", QDir(root_.path()).filePath("sub")}, {"PATHEXT", ".EXE"}};
  // Other tests in the process may have listed the search path already, so only the increase is
  // compared.
  const int before = path_command_listings();
  path_commands(env);
  path_commands(env);
  // Two calls with the same PATH cost one listing.
  EXPECT_EQ(path_command_listings(), before + 1);
  path_commands(EnvBlock{{"PATH", QDir(root_.path()).filePath("bin")}, {"PATHEXT", ".EXE"}});
  // A changed PATH is listed at once, without waiting for the 30 seconds to pass.
  EXPECT_EQ(path_command_listings(), before + 2);
  // The variables are found although their names are written in another case, as Windows does it.
  const std::set<QString> names =
      path_commands(EnvBlock{{"Path", QDir(root_.path()).filePath("bin")}, {"pathext", ".EXE"}});
  // The extension from PATHEXT is removed, ReadMe is given in small letters, and x.dll is left
  // out.
  EXPECT_EQ(names, (std::set<QString>{"adbtool", "readme"}));
}

}  // namespace
}  // namespace velmora
