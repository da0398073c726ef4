// The local terminals of the Terminal page: the rules a typed line goes
// through (reboot detection, the nested adb shell, the rewrites, prompt
// tracking), the widget over velmora-fakewinshell standing in for
// PowerShell and Command Prompt, and the page's switchers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/stand_in_shell.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/pages/terminal/local_shell_widget.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/platform/process.h"
#include "velmora/platform/windows_services.h"
#include "velmora/terminal/local_terminal.h"

namespace velmora::gui {
namespace {

using namespace local_shell;
using test::wait_until;

// ---- line rules ----

// The toolbar's tooltip names the serial as given: markup in it is text.
TEST(LocalShellToolbar, TheTooltipShowsTheSerialAsPlainText) {
  for (const char* shell : {"powershell", "cmd"}) {
    const QString serial = QStringLiteral("<b>x</b> & <i>y</i>");
    LocalShellWidget w(QString::fromLatin1(shell), serial);
    auto* bar = w.findChild<QWidget*>(QStringLiteral("pageToolbar"));
    ASSERT_NE(bar, nullptr);
    // The document renders the tooltip as rich text and gives back what a reader would see. Markup
    // that was not escaped would vanish from the plain text, and the comparison would fail.
    QTextDocument shown;
    shown.setHtml(bar->toolTip());
    EXPECT_EQ(shown.toPlainText(), w.label() + QStringLiteral(" • ANDROID_SERIAL=") + serial) << shell;
  }
}

// The result has three forms: no value when the line is not a reboot of this device, an empty mode
// for a plain reboot, and otherwise the target in lower case. Options with a value, such as -H
// host -P 5038, are skipped together with it, so "host" is not taken for the command. Another
// serial after -s rules the line out, unless the widget has no serial to compare with. "adb shell
// reboot" is a shell command, not adb's own reboot.
TEST(LocalShellRules, RebootOfThisDevice) {
  struct Case {
    const char* line;
    const char* serial;
    std::optional<QString> mode;
  };
  const Case cases[] = {
      {"adb reboot bootloader", "S1", QStringLiteral("bootloader")},
      {"adb reboot Recovery", "S1", QStringLiteral("recovery")},
      {"adb reboot", "S1", QString()},
      {"ADB.EXE reboot", "S1", QString()},
      {"C:\\tools\\adb.exe reboot sideload", "S1", QStringLiteral("sideload")},
      {"/usr/bin/adb -d reboot", "S1", QString()},
      {"adb -s S1 reboot", "S1", QString()},
      {"adb -s OTHER reboot", "S1", std::nullopt},
      {"adb -s OTHER reboot", "", QString()},
      {"adb -H host -P 5038 reboot", "S1", QString()},
      {"adb -H host -p 5038 reboot fastboot", "S1", QStringLiteral("fastboot")},
      {"adb -s", "S1", std::nullopt},
      {"adb shell reboot", "S1", std::nullopt},
      {"fastboot reboot", "S1", std::nullopt},
      {"", "S1", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(local_adb_reboot_mode(QString::fromUtf8(c.line), QString::fromUtf8(c.serial)), c.mode) << c.line;
}

// Only an adb shell without a command is a nested shell; "adb shell ls" ends by itself. The added
// -t -t makes adb ask for a device terminal even when its own input is not one. Spaces and the
// case of the words are normalised, but options keep theirs, since -T and -t differ. Options
// outside the known ones, here -d and -x, leave the line alone.
TEST(LocalShellRules, NestedShellEntry) {
  EXPECT_EQ(nested_shell_command(QStringLiteral("adb shell")), QStringLiteral("adb shell -t -t"));
  EXPECT_EQ(nested_shell_command(QStringLiteral("  ADB   Shell ")), QStringLiteral("adb shell -t -t"));
  EXPECT_EQ(nested_shell_command(QStringLiteral("adb -s emulator-5554 shell")),
            QStringLiteral("adb -s emulator-5554 shell -t -t"));
  EXPECT_EQ(nested_shell_command(QStringLiteral("adb -T 3 shell")), QStringLiteral("adb -T 3 shell -t -t"));
  EXPECT_EQ(nested_shell_command(QStringLiteral("adb -d shell")), std::nullopt);
  EXPECT_EQ(nested_shell_command(QStringLiteral("adb shell ls")), std::nullopt);
  EXPECT_EQ(nested_shell_command(QStringLiteral("adb -x 1 shell")), std::nullopt);
}

// Without a terminal on their input, python and node would not start their interactive mode, so -i
// asks for it, and python's -u keeps its output unbuffered. The switches are added only when no
// script, inline code or version query is given; in "python -X utf8" the second word is the
// option's value, not a script. In PowerShell "where" is an alias of Where-Object, hence
// where.exe, but a line with a pipe is left as typed.
TEST(LocalShellRules, InteractiveRewrites) {
  struct Case {
    const char* line;
    const char* shell;
    std::optional<QString> sent;
  };
  const Case cases[] = {
      {"where adb", "powershell", QStringLiteral("where.exe adb")},
      {"WHERE  adb /r C:\\", "powershell", QStringLiteral("where.exe adb /r C:\\")},
      {"where adb | more", "powershell", std::nullopt},
      {"gci | where { $_ }", "powershell", std::nullopt},
      {"where adb", "cmd", std::nullopt},
      {"python", "powershell", QStringLiteral("python -i -u")},
      {"python.exe", "cmd", QStringLiteral("python.exe -i -u")},
      {"python -X utf8", "powershell", QStringLiteral("python -X utf8 -i -u")},
      {"python -B", "powershell", QStringLiteral("python -B -i -u")},
      {"python script.py", "powershell", std::nullopt},
      {"python -c print(1)", "powershell", std::nullopt},
      {"python --version", "powershell", std::nullopt},
      {"node", "powershell", QStringLiteral("node -i")},
      {"node -e 1", "powershell", std::nullopt},
      {"py", "cmd", QStringLiteral("py -i -u")},
      {"", "powershell", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(interactive_rewrite(QString::fromUtf8(c.line), QString::fromUtf8(c.shell)), c.sent) << c.line;
}

// The match is on the whole first word, so "lsblk" and "echo ls" stay as they are. Of the switches
// only a matters, giving /a; l is dropped because dir already lists in detail. Other arguments are
// passed on, with the spaces around them trimmed.
TEST(LocalShellRules, CommandPromptListing) {
  EXPECT_EQ(cmd_rewrite(QStringLiteral("ls")), QStringLiteral("dir"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("LS")), QStringLiteral("dir"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("ls -al")), QStringLiteral("dir /a"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("ls -la")), QStringLiteral("dir /a"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("ls -a")), QStringLiteral("dir /a"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("ls -l")), QStringLiteral("dir"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("ls  Music ")), QStringLiteral("dir Music"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("clear")), QStringLiteral("cls"));
  EXPECT_EQ(cmd_rewrite(QStringLiteral("lsblk")), std::nullopt);
  EXPECT_EQ(cmd_rewrite(QStringLiteral("echo ls")), std::nullopt);
}

// A prompt yields its folder only if it starts a line and nothing but white space follows it: "PS
// /x> \n" counts, "PS /x> more" and "echo PS /x> " do not. For Command Prompt a character that no
// Windows path can hold, such as "|", rules the text out.
TEST(LocalShellRules, PromptsAtTheEnd) {
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("out\r\nPS /home/u/sub> "), QStringLiteral("powershell")),
            QStringLiteral("/home/u/sub"));
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("PS C:\\Users\\u>"), QStringLiteral("powershell")),
            QStringLiteral("C:\\Users\\u"));
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("PS /x> \n"), QStringLiteral("powershell")), QStringLiteral("/x"));
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("PS /x> more"), QStringLiteral("powershell")), std::nullopt);
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("echo PS /x> "), QStringLiteral("powershell")), std::nullopt);
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("\r\nC:\\Users\\u>"), QStringLiteral("cmd")),
            QStringLiteral("C:\\Users\\u"));
  EXPECT_EQ(prompt_folder_at_end(QStringLiteral("C:\\a|b>"), QStringLiteral("cmd")), std::nullopt);
  EXPECT_TRUE(device_prompt_at_end(QStringLiteral("\nhead_unit:/sdcard $ ")));
  EXPECT_TRUE(device_prompt_at_end(QStringLiteral("head_unit:/ # ")));
  EXPECT_FALSE(device_prompt_at_end(QStringLiteral("total 0\n")));
  // An adb error must begin its line; the same words in the middle of one, as in "my adb: thing",
  // are ordinary output.
  EXPECT_TRUE(has_adb_error_line(QStringLiteral("x\nadb: no devices/emulators found\n")));
  EXPECT_TRUE(has_adb_error_line(QStringLiteral("error: device offline")));
  EXPECT_FALSE(has_adb_error_line(QStringLiteral("my adb: thing")));
}

TEST(LocalShellRules, CommandPromptBannerOnlyAtItsStart) {
  const QByteArray first("Microsoft Windows [Version 10.0.19045.1]\r\n(c) Microsoft Corporation.\r\n\r\nC:\\x>");
  EXPECT_EQ(strip_cmd_banner(first), QByteArray("C:\\x>"));
  const QByteArray later("echo\r\n(c) Microsoft Corporation.\r\n");
  EXPECT_EQ(strip_cmd_banner(later), later);
}

// ---- the widget over the stand-in shells ----

class LocalShellWidgetTest : public ::testing::Test {
 protected:
  // Each test gets a temporary home, which is where the shells start, so the folders and files a
  // test makes there go away with it. HOME must be set before a shell starts, because the shell
  // inherits it.
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    old_home_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    log_.emplace(home_.filePath(QStringLiteral("shell.log")));
    // A typed adb meets a stand-in that only names its arguments, never a
    // real adb server.
    ASSERT_TRUE(QDir().mkpath(home_.filePath(QStringLiteral("bin"))));
    QFile stub(stub_adb());
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    stub.write("#!/bin/sh\necho \"stub adb: $*\"\n");
    stub.close();
    // The typed adb is run as a program, so the script needs the execute permission as well.
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString stub_adb() const { return home_.filePath(QStringLiteral("bin/adb")); }
  // The widget goes first, while its log object still exists and HOME still names the temporary
  // folder; HOME is put back for the tests that follow.
  void TearDown() override {
    widget_.reset();
    log_.reset();
    qputenv("HOME", old_home_);
  }
  QString log_path() const { return log_->path(); }
  QString logged() const { return log_->text(); }
  LocalShellWidget& make(const QString& type, const char* mode) {
    widget_ = std::make_unique<LocalShellWidget>(type, QStringLiteral("127.0.0.1:5601"));
    widget_->argv_override = QStringList{QString::fromUtf8(FAKEWINSHELL_PATH), QString::fromLatin1(mode)};
    widget_->windows_override = false;
    widget_->adb_path_override = stub_adb();
    widget_->resize(800, 500);
    return *widget_;
  }
  QString text() const { return widget_->term->toPlainText(); }
  // The key events are made by hand so that each carries its character as text; that way
  // characters outside Latin-1, such as the euro sign, reach the console unchanged. The events are
  // delivered synchronously, so whatever the widget does on Enter has happened when this returns.
  void type_line(const QString& line) {
    for (const QChar c : line) {
      QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget_->term, &press);
    }
    QTest::keyClick(widget_->term, Qt::Key_Return);
  }
  // The space after ">" is left out, so a search matches whether or not the console has it.
  QString ps_prompt(const QString& folder) const { return QStringLiteral("PS ") + folder + QStringLiteral(">"); }

  QTemporaryDir home_;
  QByteArray old_home_;
  std::optional<velmora::test::StandInShellLog> log_;
  std::unique_ptr<LocalShellWidget> widget_;
};

TEST_F(LocalShellWidgetTest, StartsOnFocusWithBannerAndTracksTheFolder) {
  ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("sub")));
  LocalShellWidget& w = make(QStringLiteral("PowerShell"), "--ps");
  // Making the widget starts no shell; focusing the terminal does, as the next checks show.
  EXPECT_FALSE(w.started());
  EXPECT_EQ(w.shell_type(), QStringLiteral("powershell"));
  w.focus_terminal();
  EXPECT_TRUE(w.started());
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); })) << text().toStdString();
  EXPECT_TRUE(text().contains(QStringLiteral("● PowerShell on this PC")));
  EXPECT_TRUE(text().contains(QStringLiteral("Velmora's adb is first on PATH  ·  ANDROID_SERIAL=127.0.0.1:5601")));
  type_line(QStringLiteral("cd sub"));
  const QString sub = home_.filePath(QStringLiteral("sub"));
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(sub)); })) << text().toStdString();
  EXPECT_EQ(w.shell_cwd(), sub);
  // Both the console and the shell could show the typed line; a count of one proves that it is not
  // drawn twice.
  EXPECT_EQ(text().count(QStringLiteral("cd sub")), 1) << text().toStdString();
  EXPECT_EQ(w.get_prompt(), QStringLiteral("PS ") + sub + QStringLiteral("> "));
}

// The banner keeps inside the console's width: a long serial is elided.
TEST_F(LocalShellWidgetTest, TheBannerOfALongSerialFitsTheConsole) {
  // The serial is 14 + 110 = 124 characters long, made to be wider than the console in a window of
  // 700 pixels.
  const QString serial = QStringLiteral("10.0.0.7:5555-") + QString(110, u'S');
  widget_ = std::make_unique<LocalShellWidget>(QStringLiteral("powershell"), serial);
  widget_->argv_override = QStringList{QString::fromUtf8(FAKEWINSHELL_PATH), QStringLiteral("--ps")};
  widget_->windows_override = false;
  widget_->adb_path_override = stub_adb();
  widget_->resize(700, 300);
  widget_->show();
  widget_->focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); })) << text().toStdString();
  const int columns = widget_->term->columns();
  // Guards the comparison below: a console that had not been laid out would give a column count
  // that says nothing about the banner.
  ASSERT_GT(columns, 40);
  // The lines are measured in display width, not in characters, because that is what the columns
  // count.
  for (const QString& line : text().split(u'\n')) EXPECT_LE(str_width(line), columns) << line.toStdString();
  EXPECT_TRUE(text().contains(QStringLiteral("ANDROID_SERIAL=10.0.0.7:5"))) << text().toStdString();
  // The ellipsis stands directly before the frame's right edge, so the cut text still closes its
  // box.
  EXPECT_TRUE(text().contains(QStringLiteral("… │"))) << text().toStdString();
}

TEST_F(LocalShellWidgetTest, APromptNamingAMissingFolderChangesNothing) {
  LocalShellWidget& w = make(QStringLiteral("powershell"), "--ps");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  // printf prints something that looks exactly like a prompt. Since the folder does not exist, the
  // widget keeps the one it had; otherwise a command's output could move the tracked folder to
  // nowhere.
  type_line(QStringLiteral("printf 'PS /no/such/folder> '"));
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("PS /no/such/folder>")); }));
  EXPECT_EQ(w.shell_cwd(), home_.path());
}

TEST_F(LocalShellWidgetTest, RebootIsSignalledBeforeTheShellReadsTheLine) {
  LocalShellWidget& w = make(QStringLiteral("powershell"), "--ps");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  QStringList modes;
  // It starts as true so that a signal that never came cannot pass for one that came in time.
  bool logged_at_signal = true;
  QObject::connect(&w, &LocalShellWidget::adb_reboot_requested, [&](const QString& mode) {
    modes << mode;
    logged_at_signal = logged().contains(QStringLiteral("reboot"));
  });
  // A name the search path cannot find: the stand-in's sh reports it.
  type_line(QStringLiteral("adb reboot bootloader"));
  // No wait is needed: the signal is emitted while Enter is handled.
  ASSERT_EQ(modes, QStringList{QStringLiteral("bootloader")});
  EXPECT_FALSE(logged_at_signal);
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("adb reboot bootloader")); }));
  type_line(QStringLiteral("adb -s OTHER reboot"));
  // Waiting for this line in the log shows that it went through completely; only then does an
  // unchanged count prove that another device's reboot is not signalled.
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("adb -s OTHER reboot")); }));
  EXPECT_EQ(modes.size(), 1);
}

TEST_F(LocalShellWidgetTest, TypedAdbShellGoesOutWithADeviceTerminalAndExitComesBack) {
  LocalShellWidget& w = make(QStringLiteral("powershell"), "--ps");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  QSignalSpy reboots(&w, &LocalShellWidget::adb_reboot_requested);
  type_line(QStringLiteral("adb shell"));
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("adb shell -t -t")); }))
      << logged().toStdString();
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("stub adb: shell -t -t")); }))
      << text().toStdString();
  EXPECT_TRUE(w.in_adb_shell());
  // The console's folder now means the device's, which begins at the root, and the prompt is built
  // from the serial. Both are set from the typed line without waiting for the device.
  EXPECT_EQ(w.term->cwd(), QStringLiteral("/"));
  EXPECT_EQ(w.get_prompt(), QStringLiteral("127.0.0.1:5601:/ $ "));
  type_line(QStringLiteral("cd /sdcard/Music"));
  // The device folder is worked out from the typed cd, so it is right immediately: /sdcard/Music,
  // and one level up after "cd ..".
  EXPECT_EQ(w.adb_shell_cwd(), QStringLiteral("/sdcard/Music"));
  type_line(QStringLiteral("cd .."));
  EXPECT_EQ(w.adb_shell_cwd(), QStringLiteral("/sdcard"));
  // Inside the nested shell the line goes to the device's shell, so it is no reboot command of
  // this PC and must not be signalled.
  type_line(QStringLiteral("adb reboot"));
  EXPECT_EQ(reboots.count(), 0);
  type_line(QStringLiteral("exit"));
  EXPECT_FALSE(w.in_adb_shell());
  EXPECT_EQ(w.term->cwd(), home_.path());
}

TEST_F(LocalShellWidgetTest, StopEndsTheShellAndStartsAFreshOneInTheSameFolder) {
  ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral("work")));
  LocalShellWidget& w = make(QStringLiteral("powershell"), "--ps");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  type_line(QStringLiteral("cd work"));
  const QString work = home_.filePath(QStringLiteral("work"));
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(work)); }));
  type_line(QStringLiteral("sleep 60"));
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("sleep 60")); }));
  // The widget replaces its session on Stop. This reference keeps the old one alive, so its
  // process can still be watched until it ends.
  const std::shared_ptr<LocalShellSession> old = w.session();
  ASSERT_TRUE(old);
  w.interrupt();
  EXPECT_TRUE(text().contains(QStringLiteral("^C  — stopped; fresh local shell ready")));
  ASSERT_NE(w.session(), old);
  ASSERT_TRUE(wait_until([&] { return !old->proc()->running(); }));
  // The fresh shell's own prompt proves the folder: it started in work, not in the home folder
  // where the first one began.
  ASSERT_TRUE(wait_until([&] { return text().endsWith(ps_prompt(work) + u' ') || text().endsWith(ps_prompt(work)); }))
      << text().toStdString();
  // Only the first start draws the banner; the shell that follows a Stop continues on the same
  // screen.
  EXPECT_EQ(text().count(QStringLiteral("● PowerShell")), 1);
  EXPECT_TRUE(w.term->is_alive());
}

TEST_F(LocalShellWidgetTest, CommandPromptLineOutsideTheCodePageIsNotSent) {
  // Sets code page 850 for as long as this object lives. That page has é but no euro sign, so the
  // first line below can be sent and the second cannot.
  velmora::test::CodePage850 code_page;
  LocalShellWidget& w = make(QStringLiteral("cmd"), "--cmd");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(u'>'); })) << text().toStdString();
  EXPECT_FALSE(text().contains(QStringLiteral("Microsoft Windows [Version")));
  EXPECT_FALSE(text().contains(QStringLiteral("(c)")));
  type_line(QStringLiteral("echo caf\u00e9"));
  // Only the part before é is looked for, so the check does not depend on how the log stores that
  // character.
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("echo caf")); }));
  type_line(QStringLiteral("echo 5 \u20ac"));
  ASSERT_TRUE(wait_until([&] {
    return text().contains(
        QStringLiteral("[Not sent: Command Prompt's code page 850 cannot represent every character of this line]"));
  })) << text().toStdString();
  // A marker line: the shell reads its input in order, so once this one is logged, the refused
  // line would have been logged too if it had been sent.
  type_line(QStringLiteral("echo after"));
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("echo after")); }));
  EXPECT_FALSE(logged().contains(QStringLiteral("echo 5")));
}

// A line the code page refuses is refused before anything it would do: no
// reboot signal (the tab would start its recovery for a reboot that never
// comes), no nested shell, no folder change.
TEST_F(LocalShellWidgetTest, ARefusedCommandPromptLineHasNoSideEffects) {
  velmora::test::CodePage850 code_page;
  const QString euro_dir = QStringLiteral("\u20ac dir");
  // The folder really exists, so the cd lines below fail to move anything only because they are
  // refused, not because their target is missing.
  ASSERT_TRUE(QDir(home_.path()).mkdir(euro_dir));
  LocalShellWidget& w = make(QStringLiteral("cmd"), "--cmd");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(u'>'); })) << text().toStdString();
  QSignalSpy reboots(&w, &LocalShellWidget::adb_reboot_requested);
  const QString refusal =
      QStringLiteral("[Not sent: Command Prompt's code page 850 cannot represent every character of this line]");
  // Each line would do something on its own if it were let through: signal a reboot, enter a
  // nested shell, or change the folder, once bare and once in quotes.
  const QStringList lines{QStringLiteral("adb reboot bootloader \u20ac"), QStringLiteral("adb -s \u20ac1 shell"),
                          QStringLiteral("cd ") + euro_dir, QStringLiteral("cd \"") + euro_dir + u'"'};
  for (qsizetype i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].toStdString());
    type_line(lines[i]);
    // The refusals add up on the screen, so line i is answered when there are i + 1 of them; only
    // then are the states below worth checking.
    ASSERT_TRUE(wait_until([&] { return text().count(refusal) == i + 1; })) << text().toStdString();
    EXPECT_EQ(reboots.count(), 0);
    EXPECT_FALSE(w.in_adb_shell());
    EXPECT_EQ(w.shell_cwd(), home_.path());
    EXPECT_EQ(w.term->cwd(), home_.path());
  }
  // The same marker idea as above: after this line is read, the log holds everything that was sent
  // before it, and none of the four may be there.
  type_line(QStringLiteral("echo after"));
  ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("echo after")); }));
  EXPECT_FALSE(logged().contains(QStringLiteral("adb"))) << logged().toStdString();
  EXPECT_FALSE(logged().contains(QStringLiteral("cd "))) << logged().toStdString();
}

// A pasted block runs line by line; PowerShell's ">>" after its last line
// gets the one empty line that runs the block. Command Prompt never shows
// ">>" and gets none; a paste without a block gets none either.
TEST_F(LocalShellWidgetTest, PastedBlockGetsOneEmptyLineOnlyWhereTheContinuationPromptShows) {
  struct Case {
    const char* type;
    const char* mode;
    QString paste;
    QStringList sent;    // every line the shell read, in order
    bool enter = false;  // Enter on the tail left in the edit line
  };
  const QString block = QStringLiteral("foreach ($n in 1,2) {\n  echo \"n=$n\"\n}\n");
  const QStringList block_lines{QStringLiteral("foreach ($n in 1,2) {"), QStringLiteral("  echo \"n=$n\""),
                                QStringLiteral("}")};
  // For the block of three lines PowerShell reads four, the last one empty, while Command Prompt
  // reads exactly three. In the last case chopped(1) takes away the final line break, so "}" stays
  // behind as the tail.
  const std::vector<Case> cases{
      {"powershell", "--ps", block, block_lines + QStringList{QString()}},
      {"cmd", "--cmd", block, block_lines},
      {"powershell", "--ps", QStringLiteral("echo one\necho two\n"),
       QStringList{QStringLiteral("echo one"), QStringLiteral("echo two")}},
      // The closing brace without its line break waits in the edit line;
      // Enter runs it and then watches for ">>".
      {"powershell", "--ps", block.chopped(1), block_lines + QStringList{QString()}, true},
  };
  // The brackets make empty lines and leading spaces visible when a comparison fails; the missing
  // or extra empty line is the very thing under test.
  const auto shown = [](const QStringList& lines) {
    QString out;
    for (const QString& line : lines) out += u'[' + line + QStringLiteral("] ");
    return out.toStdString();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.paste.toStdString());
    // The log lives in the fixture's home and would carry over, so each case starts without the
    // lines of the one before.
    QFile::remove(log_path());
    LocalShellWidget& w = make(QString::fromLatin1(c.type), c.mode);
    w.focus_terminal();
    // The paste must not begin before the shell shows its first prompt, with or without the space
    // after it.
    ASSERT_TRUE(wait_until([&] { return text().endsWith(u'>') || text().endsWith(QLatin1String("> ")); }))
        << text().toStdString();
    QApplication::clipboard()->setText(c.paste);
    w.term->paste_clipboard();
    // The timer runs while lines are still to be sent or a ">>" is still being watched for, so a
    // quiet timer means that the paste has finished.
    ASSERT_TRUE(wait_until([&] { return !w.term->paste_timer_active(); }, 10000));
    if (c.enter) {
      // The tail is not submitted by the paste itself. It waits for Enter, which then starts
      // another watch and so another wait for the timer.
      ASSERT_EQ(w.term->line().text(), QStringLiteral("}"));
      QTest::keyClick(w.term, Qt::Key_Return);
      ASSERT_TRUE(wait_until([&] { return !w.term->paste_timer_active(); }, 10000));
    }
    // One more line afterwards: everything the paste sent was read before it.
    type_line(QStringLiteral("echo end-of-paste"));
    ASSERT_TRUE(wait_until([&] { return logged().contains(QStringLiteral("echo end-of-paste")); }))
        << text().toStdString();
    // The log ends with a line feed, so the split gives one empty last item. It and the marker
    // line are removed, which leaves exactly what the paste sent, including an empty line at its
    // end.
    QStringList read = logged().split(u'\n');
    read.removeLast();  // after the final line feed
    read.removeLast();  // the closing echo
    EXPECT_EQ(shown(read), shown(c.sent)) << text().toStdString();
    // The shell goes before the next round deletes the log it writes to.
    widget_.reset();
  }
}

// A nested shell that stays silent after Ctrl+C (its device command reads
// the byte as data) is reopened by the watchdog, in its device folder.
TEST_F(LocalShellWidgetTest, SilentNestedShellIsReopenedInItsFolderAfterTheWatchdog) {
  const QString input = home_.filePath(QStringLiteral("device-input.log"));
  {
    QFile stub(stub_adb());
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This adb shows a device prompt once and then copies its input to a file without ever
    // answering. The file shows what reached the device, and the silence is what makes the
    // watchdog act. Rewriting the script keeps its execute permission.
    stub.write(("#!/bin/sh\nprintf 'nlivi3:/ $ '\nexec tee -a '" + input + "' >/dev/null\n").toUtf8());
  }
  const auto device_read = [&] {
    QFile f(input);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  LocalShellWidget& w = make(QStringLiteral("powershell"), "--ps");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  type_line(QStringLiteral("adb shell"));
  ASSERT_TRUE(wait_until([&] { return text().endsWith(QStringLiteral("nlivi3:/ $ ")); })) << text().toStdString();
  type_line(QStringLiteral("cd \"/sdcard/My Music\""));
  ASSERT_TRUE(wait_until([&] { return device_read().contains(QStringLiteral("cd \"/sdcard/My Music\"")); }));
  // The typed quotes are resolved, so the tracked folder is the bare name with its space.
  EXPECT_EQ(w.adb_shell_cwd(), QStringLiteral("/sdcard/My Music"));
  const std::shared_ptr<LocalShellSession> old = w.session();
  QElapsedTimer since;
  since.start();
  QTest::keyClick(w.term, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(w.adb_interrupt_pending());
  // Ctrl+C arrives as the byte 3 in the device's input: the interrupt is first passed on, not
  // turned into a new shell.
  ASSERT_TRUE(wait_until([&] { return device_read().contains(u'\x03'); }));
  EXPECT_EQ(w.session(), old);  // the byte went to the running shell
  const QString notice = QStringLiteral("^C  — stopped; reopening adb shell in /sdcard/My Music");
  ASSERT_TRUE(wait_until([&] { return text().contains(notice); }, 10000)) << text().toStdString();
  // The timer started just before the key press, so it covers the whole wait; a shell reopened
  // earlier would have given a slow device no time to answer.
  EXPECT_GE(since.elapsed(), 2500);  // only after the watchdog's wait
  EXPECT_NE(w.session(), old);
  ASSERT_TRUE(wait_until([&] { return !old->proc()->running(); }));
  EXPECT_TRUE(w.in_adb_shell());
  EXPECT_FALSE(w.adb_interrupt_pending());
  // The reopened shell is entered the same way and, once its prompt shows,
  // taken back to the folder, quoted for the device's shell.
  ASSERT_TRUE(wait_until([&] { return logged().count(QStringLiteral("adb shell -t -t")) == 2; }))
      << logged().toStdString();
  // The cd is sent in single quotes although it was typed in double ones: it is built anew from
  // the tracked folder, not repeated from the typed line.
  ASSERT_TRUE(wait_until([&] { return device_read().contains(QStringLiteral("cd '/sdcard/My Music'\r\n")); }))
      << device_read().toStdString();
  EXPECT_EQ(w.term->cwd(), QStringLiteral("/sdcard/My Music"));
}

// A shell that ignores the polite signal keeps the stop ladder in its wait
// long after the reader of its steady output has gone. The ladder is parked
// work like the reader, so that the process's exit (which waits for parked
// work, then runs its exit handlers) never ends while the ladder still runs.
TEST_F(LocalShellWidgetTest, TheStopLadderIsParkedWorkUntilTheShellIsGone) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "Stop" : "close");
    widget_ = std::make_unique<LocalShellWidget>(QStringLiteral("powershell"), QStringLiteral("S1"));
    // The shell ignores the polite signal, so only a forced kill can end it, and its steady output
    // keeps the reader busy until then.
    widget_->argv_override = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                         QStringLiteral("trap '' TERM; while :; do echo tick; sleep 0.02; done")};
    widget_->windows_override = false;
    widget_->adb_path_override = stub_adb();
    LocalShellWidget& w = *widget_;
    w.focus_terminal();
    ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("tick")); })) << text().toStdString();
    // Held here because the widget gives up its session on Stop or close, while the process still
    // has to be observed.
    const std::shared_ptr<LocalShellSession> old = w.session();
    if (stop)
      w.interrupt();
    else
      w.close_panel();
    ASSERT_TRUE(old->proc()->running());  // the polite signal changed nothing
    // When the list of parked threads becomes empty, the old process must already be gone. If only
    // the reader were parked, the list could empty while the ladder was still waiting, and the
    // next check would find the process running.
    ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 15000));
    EXPECT_FALSE(old->proc()->running()) << "parked work ended while the stop ladder still ran";
    // After Stop a fresh shell of the same stubborn kind is running. It is closed and waited for
    // as well, so that neither the next round nor a later test finds its threads.
    widget_->close_panel();
    widget_.reset();
    ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 15000));
  }
}

// Off Windows there is no Command Prompt: its page says so, claims no shell
// with a banner and takes no input, also after Restart shell.
TEST_F(LocalShellWidgetTest, CommandPromptOffWindowsSaysWhyAndTakesNoInput) {
  widget_ = std::make_unique<LocalShellWidget>(QStringLiteral("cmd"), QStringLiteral("S1"));
  LocalShellWidget& w = *widget_;
  w.windows_override = false;
  w.adb_path_override = stub_adb();
  w.resize(800, 500);
  w.show();
  EXPECT_FALSE(w.available());
  // The first round is the first focus, the second comes after reopen(); both must end in the same
  // explanation and the same dead console.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) w.reopen();
    w.focus_terminal();
    QCoreApplication::processEvents();
    const QString shown = text();
    EXPECT_TRUE(shown.contains(QStringLiteral("Command Prompt needs Windows"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("●"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Could not start"))) << shown.toStdString();
    EXPECT_FALSE(w.term->is_alive());
    EXPECT_FALSE(w.running());
    type_line(QStringLiteral("dir"));
    QCoreApplication::processEvents();
    // Neither the screen nor the edit line takes the keys, so nothing typed here can wait for a
    // shell that will not come.
    EXPECT_EQ(text(), shown) << "typing changed the page";
    EXPECT_TRUE(w.term->line().isEmpty());
    EXPECT_FALSE(w.btn_restart->isEnabled());
    EXPECT_FALSE(w.btn_stop->isEnabled());
  }
}

TEST_F(LocalShellWidgetTest, ShellThatExitsSaysSoAndRestartBringsANewOne) {
  LocalShellWidget& w = make(QStringLiteral("powershell"), "--ps");
  w.focus_terminal();
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  type_line(QStringLiteral("exit"));
  // The end of the process is noticed only when it really ends, so this is waited for; the console
  // then stops being alive.
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("[Process terminated]")); }));
  EXPECT_FALSE(w.term->is_alive());
  // A restart clears the screen, so the message of the old shell is gone at once, before the new
  // prompt arrives.
  w.reopen();
  EXPECT_FALSE(text().contains(QStringLiteral("[Process terminated]")));
  ASSERT_TRUE(wait_until([&] { return text().contains(ps_prompt(home_.path())); }));
  EXPECT_TRUE(w.term->is_alive());
}

// ---- this system's shell, off Windows ----

class SystemShellTest : public LocalShellWidgetTest {
 protected:
  void SetUp() override {
    LocalShellWidgetTest::SetUp();
    old_shell_ = qgetenv("SHELL");
  }
  // The base class destroys the widget first, so no shell of this test is left to the widget when
  // SHELL gets its old value back.
  void TearDown() override {
    LocalShellWidgetTest::TearDown();
    qputenv("SHELL", old_shell_);
  }
  // Unlike make(), this sets no argv_override, so the widget runs the shell that SHELL names. The
  // variable must be set before the widget is made, which takes its label from it.
  LocalShellWidget& make_system(const char* shell) {
    qputenv("SHELL", shell);
    widget_ = std::make_unique<LocalShellWidget>(QStringLiteral("powershell"), QStringLiteral("127.0.0.1:5601"));
    widget_->windows_override = false;
    widget_->adb_path_override = stub_adb();
    widget_->resize(800, 500);
    return *widget_;
  }
  // A line of output that ends with `line` (after the shell's prompt).
  bool has_line(const QString& line) const {
    // The console also shows the typed command, which often contains the text looked for. Lines
    // with "echo" are therefore passed over, and the end of the line is compared because a prompt
    // may stand before the output.
    for (const QString& shown : text().split(u'\n'))
      if (shown.trimmed().endsWith(line) && !shown.contains(QStringLiteral("echo"))) return true;
    return false;
  }
  QByteArray old_shell_;
};

TEST_F(SystemShellTest, RunsOnATerminalNamedByItsShellAndBoundToTheDevice) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    // A shell that this system lacks is passed over, so the test runs with whichever of the two
    // exist.
    if (!QFileInfo(QString::fromLatin1(shell)).isExecutable()) continue;
    SCOPED_TRACE(shell);
    LocalShellWidget& w = make_system(shell);
    const QString name = QFileInfo(QString::fromLatin1(shell)).fileName();
    EXPECT_EQ(w.label(), name);
    w.focus_terminal();
    ASSERT_TRUE(w.running());
    EXPECT_TRUE(w.session()->system_shell());
    EXPECT_TRUE(text().contains(QStringLiteral("● ") + name + QStringLiteral(" on this PC")));
    // The shell expands both variables, so the bracketed values can only come from its
    // environment: the tab's serial, and a terminal type without escape sequences. "tty" succeeds
    // only if the shell's input is a terminal.
    type_line(QStringLiteral("echo \"[$ANDROID_SERIAL]\" \"[$TERM]\"; tty >/dev/null && echo on-a-tty"));
    ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("[127.0.0.1:5601] [dumb]")); }))
        << text().toStdString();
    ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("on-a-tty")); })) << text().toStdString();
    // The terminal is its controlling terminal: job control, no warnings.
    type_line(QStringLiteral(
        "(: </dev/tty) 2>/dev/null && echo has-a-controlling-tty; case $- in *m*) echo job-control;; esac"));
    // /dev/tty can be opened only by a process that has a controlling terminal, and $- contains m
    // only while job control is on.
    ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("has-a-controlling-tty")); })) << text().toStdString();
    ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("job-control")); })) << text().toStdString();
    EXPECT_FALSE(text().contains(QStringLiteral("no job control"))) << text().toStdString();
    EXPECT_FALSE(text().contains(QStringLiteral("cannot set terminal process group"))) << text().toStdString();
  }
}

// A program of the shell's folder with a hostile name completes quoted for
// the system's shell, and Enter runs that program and nothing else.
TEST_F(SystemShellTest, AHostileProgramOfTheFolderCompletesQuotedAndRunsAlone) {
  // Unquoted, the shell would read this name as two commands, "a" and "touch PWNED". The file
  // PWNED is the trace that would leave.
  const QString program = QDir(home_.path()).filePath(QStringLiteral("a;touch PWNED"));
  {
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script calculates its answer, so "ran-42" stands nowhere in the typed or completed text
    // and proves that the program itself ran.
    f.write("#!/bin/sh\necho ran-$((6*7))\n");
  }
  ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  LocalShellWidget& w = make_system("/bin/sh");
  w.focus_terminal();
  ASSERT_TRUE(w.running());
  QTest::keyClicks(w.term, QStringLiteral("a;"));
  QTest::keyClick(w.term, Qt::Key_Tab);
  // The quotes keep the semicolon and the space inside one word, and "./" makes the shell take the
  // program from this folder instead of searching PATH.
  EXPECT_EQ(w.term->line().text(), QStringLiteral("'./a;touch PWNED' "));
  QTest::keyClick(w.term, Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("ran-42")); })) << text().toStdString();
  // A later command has answered, so whatever the completed line started in the foreground is over
  // by the time PWNED is looked for.
  type_line(QStringLiteral("echo after-$((6*7))"));
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("after-42")); })) << text().toStdString();
  EXPECT_FALSE(QFileInfo::exists(QDir(home_.path()).filePath(QStringLiteral("PWNED"))));
}

TEST_F(SystemShellTest, StopEndsTheShellsGroupAndStartsAFreshShell) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    if (!QFileInfo(QString::fromLatin1(shell)).isExecutable()) continue;
    SCOPED_TRACE(shell);
    LocalShellWidget& w = make_system(shell);
    w.focus_terminal();
    // $! is the process number of the background sleep, which the test needs to find that process
    // after the Stop.
    type_line(QStringLiteral("sleep 60 & echo started-$!"));
    QString pid;
    ASSERT_TRUE(wait_until([&] {
      // The typed line also contains "started-", but followed by "$!", so lines with a "$" are
      // skipped. In "started-1234" the number begins 8 characters after the match.
      for (const QString& line : text().split(u'\n'))
        if (const qsizetype at = line.indexOf(QStringLiteral("started-")); at >= 0 && !line.contains(u'$'))
          pid = line.mid(at + 8).trimmed();
      return !pid.isEmpty();
    })) << text().toStdString();
    const std::shared_ptr<LocalShellSession> old = w.session();
    w.interrupt();
    ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("^C  — stopped; fresh local shell ready")); }));
    ASSERT_TRUE(wait_until([&] { return !old->proc()->running(); }));
    // The background job of the old shell (a process group of its own under
    // job control) went with it.
    ASSERT_TRUE(wait_until([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid); }));
    type_line(QStringLiteral("echo fresh-$((6*7))"));
    ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("fresh-42")); })) << text().toStdString();
    widget_.reset();
  }
}

// This system's shell keeps its own rules: a completion listing is followed
// by the prompt it printed itself, `where` goes out as typed, and its folder
// is followed whatever line changed it (here a hostile name made and entered
// in one line), and a fresh shell after Stop starts there.
TEST_F(SystemShellTest, FollowsItsOwnPromptCommandsAndFolder) {
  if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable()) GTEST_SKIP() << "no /bin/bash";
  // Two names with the same beginning: Tab on "alpha-" cannot choose between them and has to show
  // the listing this test is about.
  for (const char* name : {"alpha-one", "alpha-two"}) {
    QFile file(home_.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  LocalShellWidget& w = make_system("/bin/bash");
  w.focus_terminal();
  // The single quotes leave the sum to be worked out when the prompt is printed. "sys-42> " is
  // thus on the screen only as a real prompt, not as part of the typed line.
  type_line(QStringLiteral("PS1='sys-$((6*7))> '"));
  ASSERT_TRUE(wait_until([&] { return text().endsWith(QStringLiteral("sys-42> ")); })) << text().toStdString();
  EXPECT_EQ(w.get_prompt(), QStringLiteral("sys-42> "));

  QTest::keyClicks(w.term, QStringLiteral("ls alpha-"));
  QTest::keyClick(w.term, Qt::Key_Tab);
  ASSERT_TRUE(text().contains(QStringLiteral("alpha-two"))) << text().toStdString();
  // After the listing the shell's own prompt is drawn again with the unfinished line behind it, so
  // typing goes on where it was.
  EXPECT_TRUE(text().endsWith(QStringLiteral("\nsys-42> ls alpha-"))) << text().toStdString();
  EXPECT_FALSE(text().contains(QStringLiteral("PS "))) << text().toStdString();
  QTest::keyClick(w.term, Qt::Key_Return);

  // Under the PowerShell rules this would go out as where.exe. Bash's complaint names "where",
  // which shows that the line was not rewritten.
  type_line(QStringLiteral("where velmora-no-such-program"));
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("where: command not found")); }))
      << text().toStdString();
  EXPECT_FALSE(text().contains(QStringLiteral("where.exe"))) << text().toStdString();

  // The same name as the shell builds below, line break included. It begins with a dash and holds
  // quotes, a command substitution and markup, each of which would break a careless way of passing
  // it on.
  const QString hostile = home_.filePath(QStringLiteral("-d ;$(touch PWNED) 'q\" `x` <b>\nlf"));
  // $'...' lets bash write the quote and the line break as escapes, "--" keeps the leading "-d"
  // from being read as an option, and "$_" is the last argument of mkdir, the new folder itself.
  type_line(QStringLiteral("mkdir -- $'-d ;$(touch PWNED) \\'q\" `x` <b>\\nlf' && cd -- \"$_\" && echo entered"));
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("entered")); })) << text().toStdString();
  ASSERT_TRUE(QFileInfo(hostile).isDir());
  // The folder becomes known only some time after the command has run, so it is waited for rather
  // than read at once.
  ASSERT_TRUE(wait_until([&] { return w.shell_cwd() == hostile; })) << w.shell_cwd().toStdString();
  w.interrupt();
  ASSERT_TRUE(w.running());
  // The fresh session was given the folder by name; had the name been run through a shell
  // unquoted, the touch in it would have left a PWNED behind, which the last two checks look for.
  EXPECT_EQ(w.session()->cwd(), hostile);
  type_line(QStringLiteral("echo done-$((6*7))"));
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("done-42")); })) << text().toStdString();
  EXPECT_FALSE(QFileInfo::exists(home_.filePath(QStringLiteral("PWNED"))));
  EXPECT_FALSE(QFileInfo::exists(hostile + QStringLiteral("/PWNED")));
}

// Interactive bash ignores the polite signal, so its process (and the
// reader blocked on its terminal) ends only with the stop ladder's kill:
// Stop, Restart shell and closing return at once and the ladder runs on
// without the UI thread. Each call is measured from the call itself.
TEST_F(SystemShellTest, StopRestartAndCloseNeverWaitForTheShellToEnd) {
  if (!QFileInfo(QStringLiteral("/bin/bash")).isExecutable()) GTEST_SKIP() << "no /bin/bash";
  constexpr qint64 quick_ms = 150;  // the ladder's first wait alone is 1,000 ms
  // Measures just the call, so the waits between the calls do not count towards the limit.
  const auto timed = [](const std::function<void()>& call) {
    QElapsedTimer timer;
    timer.start();
    call();
    return timer.elapsed();
  };
  // Every ended session is kept here, because its process is still to be checked long after the
  // widget has let go of it.
  std::vector<std::shared_ptr<LocalShellSession>> ended;
  LocalShellWidget& w = make_system("/bin/bash");
  w.focus_terminal();
  type_line(QStringLiteral("echo up-$((6*7))"));
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("up-42")); })) << text().toStdString();

  ended.push_back(w.session());
  // With the ladder's wait on the UI thread this would take at least 1,000 ms, far above the limit
  // of 150, so the margin tells the two apart even on a slow machine.
  EXPECT_LT(timed([&] { w.interrupt(); }), quick_ms);
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("^C  — stopped; fresh local shell ready")); }));
  ASSERT_TRUE(w.running());
  ended.push_back(w.session());
  EXPECT_LT(timed([&] { w.reopen(); }), quick_ms);
  ASSERT_TRUE(w.running());
  type_line(QStringLiteral("echo again-$((6*7))"));
  ASSERT_TRUE(wait_until([&] { return has_line(QStringLiteral("again-42")); })) << text().toStdString();

  // A tab with two such pages closes them at once.
  LocalShellWidget second(QStringLiteral("powershell"), QStringLiteral("127.0.0.1:5601"));
  second.windows_override = false;
  second.adb_path_override = stub_adb();
  second.focus_terminal();
  ASSERT_TRUE(second.running());
  ended.push_back(w.session());
  ended.push_back(second.session());
  // Both closes are measured together against the same limit: closing several pages must not add
  // up to a noticeable wait.
  EXPECT_LT(timed([&] {
              w.close_panel();
              second.close_panel();
            }),
            quick_ms);
  // The ladder still ends every shell, and every reader with it.
  for (const auto& session : ended) ASSERT_TRUE(wait_until([&] { return !session->proc()->running(); }, 10000));
  ASSERT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, 10000));
}

// ---- through Debian's adb to the simulated head unit ----

class LocalShellOnDevice : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    velmora::test::SimDeviceTest::SetUp();
    // The base fixture may skip the test, and then there is no simulator to start a device on.
    if (IsSkipped()) return;
    ASSERT_TRUE(home_.isValid());
    old_home_ = qgetenv("HOME");
    old_shell_ = qgetenv("SHELL");
    qputenv("HOME", home_.path().toUtf8());
    dev_ = &sim().start_device("headunit");
    handler_ = std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), *dev_));
    // A loaded machine may answer the nested shell's completion later than
    // the query's own limit, which has a test of its own.
    set_device_completion_timeout_for_tests(30.0);
  }
  // The widget is closed while the simulated device and its adb server still exist; the base class
  // takes those down last. The completion limit is global, so it is put back for other tests.
  void TearDown() override {
    set_device_completion_timeout_for_tests(std::nullopt);
    if (widget_) widget_->close_panel();
    widget_.reset();
    qputenv("HOME", old_home_);
    qputenv("SHELL", old_shell_);
    velmora::test::SimDeviceTest::TearDown();
  }
  // An empty argv leaves the choice to the widget, which then runs the shell that SHELL names. No
  // adb path is overridden here, so a typed adb is a real one that talks to the simulated device.
  LocalShellWidget& make(const QStringList& argv) {
    widget_ = std::make_unique<LocalShellWidget>(QStringLiteral("powershell"), QString::fromStdString(dev_->serial()),
                                                 handler_);
    widget_->argv_override = argv;
    widget_->windows_override = false;
    return *widget_;
  }
  QString text() const { return widget_->term->toPlainText(); }
  // The PowerShell stand-in, focused; the caller awaits home_prompt_shown().
  LocalShellWidget& make_powershell() {
    LocalShellWidget& w = make({QString::fromUtf8(FAKEWINSHELL_PATH), QStringLiteral("--ps")});
    w.focus_terminal();
    return w;
  }
  bool home_prompt_shown() {
    return wait_until([&] { return text().contains(QStringLiteral("PS ") + home_.path() + u'>'); });
  }
  void type_line(const QString& line) {
    QTest::keyClicks(widget_->term, line);
    QTest::keyClick(widget_->term, Qt::Key_Return);
  }
  // Asks the device directly, past the widget, so that the tests have an independent value to
  // compare with.
  QString model() {
    return QString::fromStdString(sim().adb(*dev_, {"shell", "getprop ro.product.model"}).out).trimmed();
  }
  // `adb -s SERIAL shell` typed into the stand-in, then `cd /sdcard` once
  // the device's shell shows its prompt.
  void enter_device_shell(LocalShellWidget& w) {
    type_line(QStringLiteral("adb -s ") + w.serial() + QStringLiteral(" shell"));
    // The nested state is set as soon as the line is entered, but the cd has to wait for the
    // device's prompt: only then is its shell reading.
    ASSERT_TRUE(w.in_adb_shell());
    ASSERT_TRUE(wait_until([&] { return device_prompt_at_end(text()); }, 15000)) << text().toStdString();
    type_line(QStringLiteral("cd /sdcard"));
    ASSERT_TRUE(wait_until([&] { return text().endsWith(QStringLiteral("/sdcard $ ")); }, 15000))
        << text().toStdString();
  }

  QTemporaryDir home_;
  QByteArray old_home_, old_shell_;
  velmora::test::SimDevice* dev_ = nullptr;
  std::shared_ptr<ADBHandler> handler_;
  std::unique_ptr<LocalShellWidget> widget_;
};

TEST_F(LocalShellOnDevice, SystemShellReachesTheTabsDeviceThroughItsAdbServer) {
  const QString expected = model();
  ASSERT_FALSE(expected.isEmpty());
  qputenv("SHELL", "/bin/sh");
  LocalShellWidget& w = make({});
  w.focus_terminal();
  ASSERT_TRUE(w.running());
  type_line(QStringLiteral("echo serial=$ANDROID_SERIAL"));
  // The typed line contains "serial=$ANDROID_SERIAL", so the text with the real serial can only be
  // the shell's answer.
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("serial=") + w.serial()); }))
      << text().toStdString();
  type_line(QStringLiteral("adb shell getprop ro.product.model"));
  // The model name was not typed anywhere; a line with it means that adb reached the right device
  // without being given a serial.
  ASSERT_TRUE(wait_until([&] { return text().split(u'\n').filter(expected).size() >= 1; }, 15000))
      << text().toStdString();
}

TEST_F(LocalShellOnDevice, NestedAdbShellGetsADeviceTerminalAndExitReturnsToTheLocalShell) {
  LocalShellWidget& w = make_powershell();
  ASSERT_TRUE(home_prompt_shown());
  type_line(QStringLiteral("adb shell"));
  EXPECT_TRUE(w.in_adb_shell());
  // The device's shell on its terminal answers with its prompt.
  const auto device_prompt = [&] {
    return text().endsWith(QStringLiteral("# ")) || text().endsWith(QStringLiteral("$ "));
  };
  ASSERT_TRUE(wait_until(device_prompt, 15000)) << text().toStdString();
  type_line(QStringLiteral("cd /sdcard"));
  // The tracked folder is checked at once and the real one further down: the device's own pwd has
  // to agree with what was worked out from the typed cd.
  EXPECT_EQ(w.adb_shell_cwd(), QStringLiteral("/sdcard"));
  EXPECT_EQ(w.term->cwd(), QStringLiteral("/sdcard"));
  type_line(QStringLiteral("echo here=$(pwd)"));
  // A whole line is compared, so the typed "echo here=$(pwd)" behind its prompt does not match.
  ASSERT_TRUE(wait_until([&] { return text().split(u'\n').contains(QStringLiteral("here=/sdcard")); }, 15000))
      << text().toStdString();
  type_line(QStringLiteral("exit"));
  EXPECT_FALSE(w.in_adb_shell());
  // The local shell's prompt has to be the last thing on the screen, which shows that it reads
  // input again after the device's shell has gone.
  ASSERT_TRUE(
      wait_until([&] { return text().endsWith(QStringLiteral("PS ") + home_.path() + QStringLiteral("> ")); }, 15000))
      << text().toStdString();
  EXPECT_EQ(w.term->cwd(), home_.path());
}

// Ctrl+C in the nested shell reaches the device command through the device
// terminal; the device's prompt answers and the same shell goes on.
TEST_F(LocalShellOnDevice, CtrlCInTheNestedShellStopsOnlyTheDeviceCommand) {
  LocalShellWidget& w = make_powershell();
  ASSERT_TRUE(home_prompt_shown());
  enter_device_shell(w);
  const std::shared_ptr<LocalShellSession> session = w.session();
  // The line that shows the command runs comes from the command itself, which
  // then becomes the sleep: once it shows, a Ctrl+C can only meet the command.
  // (A builtin echo before it would leave a moment in which the device's shell,
  // not yet waiting for the sleep, holds the Ctrl+C until the sleep ends.)
  type_line(QStringLiteral("sh -c 'echo sleep-$((6*7)); exec sleep 30'; echo not-stopped"));
  // The device runs it (the console draws the typed line itself).
  ASSERT_TRUE(wait_until([&] { return text().split(u'\n').contains(QStringLiteral("sleep-42")); }, 15000))
      << text().toStdString();
  QTest::keyClick(w.term, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(w.adb_interrupt_pending());
  QElapsedTimer since;
  since.start();
  // The device prompt comes back long before the command's 30 s.
  ASSERT_TRUE(wait_until([&] { return !w.adb_interrupt_pending(); }, 15000)) << text().toStdString();
  EXPECT_LT(since.elapsed(), 15000);
  ASSERT_TRUE(wait_until([&] { return text().endsWith(QStringLiteral("nlivi3:/sdcard $ ")); })) << text().toStdString();
  // The same session object proves that the shell survived; a reopened one would also show a
  // device prompt.
  EXPECT_EQ(w.session(), session);
  EXPECT_TRUE(w.in_adb_shell());
  EXPECT_FALSE(text().contains(QStringLiteral("reopening adb shell")));
  type_line(QStringLiteral("echo after-$((6*7)) in $(pwd)"));
  ASSERT_TRUE(wait_until([&] { return text().split(u'\n').contains(QStringLiteral("after-42 in /sdcard")); }, 15000))
      << text().toStdString();
  // The line break before the word matters: the typed command contains "not-stopped" too, but in
  // the middle of its line. At a line start it would be output, meaning that the device's shell
  // went on to the second command.
  EXPECT_FALSE(text().contains(QStringLiteral("\nnot-stopped")));
}

// A second Ctrl+C while the first is pending reopens the nested shell at once
// and takes it back to its device folder.
TEST_F(LocalShellOnDevice, SecondCtrlCReopensTheNestedShellInItsDeviceFolder) {
  LocalShellWidget& w = make_powershell();
  ASSERT_TRUE(home_prompt_shown());
  enter_device_shell(w);
  const std::shared_ptr<LocalShellSession> old = w.session();
  type_line(QStringLiteral("sleep 30"));
  // The first press leaves the interrupt pending. The second finds it so and does not wait for the
  // watchdog, which is why the notice is checked without a wait.
  QTest::keyClick(w.term, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(w.term, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(text().contains(QStringLiteral("^C  — stopped; reopening adb shell in /sdcard"))) << text().toStdString();
  ASSERT_NE(w.session(), old);
  ASSERT_TRUE(wait_until([&] { return !old->proc()->running(); }));
  EXPECT_TRUE(w.in_adb_shell());
  EXPECT_EQ(w.adb_shell_cwd(), QStringLiteral("/sdcard"));
  // The reopened shell is taken back once its prompt shows.
  const qsizetype reopened = text().lastIndexOf(QStringLiteral("reopening adb shell"));
  ASSERT_TRUE(wait_until([&] { return text().mid(reopened).endsWith(QStringLiteral(":/sdcard $ ")); }, 15000))
      << text().toStdString();
  // Asking the device itself confirms that the new shell really is in the folder, beyond what the
  // widget tracks.
  type_line(QStringLiteral("echo here=$(pwd)"));
  ASSERT_TRUE(wait_until([&] { return text().split(u'\n').contains(QStringLiteral("here=/sdcard")); }, 15000))
      << text().toStdString();
}

// Tab in the nested shell asks the tab's device once, in the nested
// shell's folder, and completes from its answer.
TEST_F(LocalShellOnDevice, TabInTheNestedShellListsTheDeviceFolderOnce) {
  // "Mu" fits Music alone, not Movies, so a single Tab can complete the word without a listing.
  ASSERT_EQ(sim().adb(*dev_, {"shell", "mkdir -p /sdcard/Music /sdcard/Movies /sdcard/Podcasts"}).exit_code, 0);
  LocalShellWidget& w = make_powershell();
  ASSERT_TRUE(home_prompt_shown());
  enter_device_shell(w);
  const auto listings = [&] {
    std::vector<std::string> found;
    for (const std::string& command : dev_->shell_commands())
      if (command.find("ls -dp") != std::string::npos) found.push_back(command);
    return found;
  };
  // No listing has been asked for yet, so the one counted below belongs to the Tab.
  ASSERT_TRUE(listings().empty());
  QTest::keyClicks(w.term, QStringLiteral("ls Mu"));
  QTest::keyClick(w.term, Qt::Key_Tab);
  ASSERT_TRUE(wait_until([&] { return w.term->line().text() == QStringLiteral("ls Music/"); }, 15000))
      << w.term->line().text().toStdString();
  // The line may be filled in before the query counts as finished; the count of commands is taken
  // only after that.
  ASSERT_TRUE(wait_until([&] { return !w.completion_running(); }));
  const std::vector<std::string> asked = listings();
  ASSERT_EQ(asked.size(), 1u);
  // Folder and prefix are quoted, while the "*" stays outside the quotes so that the device's
  // shell expands it. -d names a folder instead of listing its contents and -p puts a slash after
  // it, which is where the end of "Music/" comes from.
  EXPECT_EQ(asked[0], "cd '/sdcard' 2>/dev/null; ls -dp -- 'Mu'* 2>/dev/null");
  // Nothing of the completion reached the nested shell's own input.
  EXPECT_FALSE(text().contains(QStringLiteral("ls -dp")));
}

// The nested shell's Tab cycle puts each device entry into the line quoted
// for the device's shell: a hostile name runs nothing of its own.
TEST_F(LocalShellOnDevice, TheNestedShellsTabCycleInsertsDeviceNamesQuoted) {
  // The device's /sdcard is this folder on the PC, so files can be placed and looked for without
  // going through the device.
  const std::string sdcard = dev_->sandbox() + "/storage/emulated/0/";
  for (const char* file : {"a1", "a;touch PWNED"}) std::ofstream(sdcard + file) << "harmless " << file << "\n";
  LocalShellWidget& w = make_powershell();
  ASSERT_TRUE(home_prompt_shown());
  enter_device_shell(w);
  QTest::keyClicks(w.term, QStringLiteral("cat a"));
  QTest::keyClick(w.term, Qt::Key_Tab);
  // Both names begin with "a" and differ after it, so the first Tab adds nothing to the line and
  // shows the two in columns.
  const QString listing = u'\n' + ConsoleCompletion::format_columns({"a1", "a;touch PWNED"}) + u'\n';
  ASSERT_TRUE(wait_until([&] { return text().contains(listing) && !w.completion_running(); }, 15000))
      << text().toStdString();
  // Each further Tab puts the next entry in place of the last one. The plain name goes in bare,
  // and the one with a semicolon and a space gets quotes.
  for (const char* expected : {"cat a1", "cat 'a;touch PWNED'"}) {
    QTest::keyClick(w.term, Qt::Key_Tab);
    EXPECT_EQ(w.term->line().text(), QString::fromUtf8(expected));
  }
  QTest::keyClick(w.term, Qt::Key_Return);
  // The text was written into the file itself, so seeing it at a line start means that cat was
  // given the whole name as one argument.
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("\nharmless a;touch PWNED")); }, 15000))
      << text().toStdString();
  // Once this answer is there, the cat line has been dealt with entirely, and a PWNED in the
  // current folder or the root would exist by now.
  type_line(QStringLiteral("echo done-$((6*7))"));
  ASSERT_TRUE(wait_until([&] { return text().contains(QStringLiteral("\ndone-42")); }, 15000)) << text().toStdString();
  for (const char* where : {"/storage/emulated/0/PWNED", "/PWNED"})
    EXPECT_FALSE(std::filesystem::exists(dev_->sandbox() + where)) << where;
}

TEST_F(LocalShellOnDevice, NestedShellOfAnotherDeviceCompletesNothing) {
  LocalShellWidget& w = make_powershell();
  ASSERT_TRUE(home_prompt_shown());
  // Asked of the tab's device, the listing would be of the wrong device.
  type_line(QStringLiteral("adb -s OTHER shell"));
  ASSERT_TRUE(w.in_adb_shell());
  QTest::keyClicks(w.term, QStringLiteral("ls /sd"));
  QTest::keyClick(w.term, Qt::Key_Tab);
  // The widget knows only its own device. With another serial after -s it starts no query at all,
  // so this can be checked directly after the key.
  EXPECT_FALSE(w.completion_running());
  QTest::keyClick(w.term, Qt::Key_C, Qt::ControlModifier);
  // Ends the nested state by hand, so that the next typed line is treated as one for the local
  // shell again.
  w.reset_adb_shell_context();
  // The tab's own serial asks the device.
  type_line(QStringLiteral("adb -s ") + w.serial() + QStringLiteral(" shell"));
  ASSERT_TRUE(w.in_adb_shell());
  QTest::keyClicks(w.term, QStringLiteral("ls /sd"));
  QTest::keyClick(w.term, Qt::Key_Tab);
  // Only the serial differs from the first half, which shows that the missing query there was due
  // to the other device.
  EXPECT_TRUE(w.completion_running());
  // The query ends before the device it asks goes away with the fixture.
  EXPECT_TRUE(wait_until([&] { return !w.completion_running(); }));
}

// ---- the page ----

TEST_F(LocalShellWidgetTest, SwitchersInEveryToolbarFollowTheCurrentPage) {
  // Set before the panel is made, because the second page and its buttons take their name from it.
  qputenv("SHELL", "/bin/sh");
  ShellPanel panel(PageContext{}, QStringLiteral("phone"));
  // Off Windows the second page runs this system's shell, named by it.
  ASSERT_TRUE(panel.ps_widget->system_shell());
  panel.ps_widget->adb_path_override = stub_adb();
  QTabWidget* tabs = panel.subtabs();
  EXPECT_EQ(tabs->objectName(), QStringLiteral("terminalTabs"));
  EXPECT_TRUE(tabs->tabBar()->isHidden());
  // Each of the three pages has a toolbar with its own copy of the switcher, since the tab bar is
  // hidden. The button ids are the page numbers: 0 Android, 1 this system's shell, 2 CMD.
  ASSERT_EQ(panel.switch_groups().size(), 3);
  for (QButtonGroup* group : panel.switch_groups()) {
    ASSERT_EQ(group->buttons().size(), 3);
    EXPECT_EQ(group->button(0)->text(), QStringLiteral("Android"));
    EXPECT_EQ(group->button(2)->text(), QStringLiteral("CMD"));
    EXPECT_EQ(group->button(1)->text(), QStringLiteral("sh"));
    EXPECT_EQ(group->button(1)->toolTip(), QStringLiteral("Switch to sh"));
    EXPECT_TRUE(group->button(0)->isChecked());
  }
  panel.show();
  // The click is made in the first toolbar only; the loop below then finds button 1 checked in all
  // three, so whichever toolbar comes into view shows the right page.
  QTest::mouseClick(panel.switch_groups()[0]->button(1), Qt::LeftButton);
  EXPECT_EQ(panel.current_index(), 1);
  EXPECT_EQ(panel.term(), panel.ps_widget->term);
  for (QButtonGroup* group : panel.switch_groups()) EXPECT_EQ(group->checkedId(), 1);
  // A page starts its shell when it is first shown, so the one that was not opened still has none.
  EXPECT_TRUE(panel.ps_widget->started());
  EXPECT_FALSE(panel.cmd_widget->started());
  // Reconnecting must leave the user on the page they were on, not take them back to the Android
  // one.
  panel.reconnect();
  EXPECT_EQ(panel.current_index(), 1);
  panel.close_panel();
}

}  // namespace
}  // namespace velmora::gui
