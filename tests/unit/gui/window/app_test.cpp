/*
 * Tests the application shell from start to exit: the WinRM self-test, the guarded start-up, the
 * failure report, the single-instance lock, the log and marker files and the ending of the
 * process. Start-up tests hand gui::run or gui::main a StartupParts whose callbacks count calls
 * and build a plain QWidget, so the sequence runs around a window that ends the loop with a chosen
 * code. The instance lock, the shell service and the main window are process-wide, so fixtures
 * undo them after each test. Cases that end the process run in death-test children and are judged
 * by exit code and standard error.
 */
#include "velmora/gui/window/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "support/gui/scripted_prompter.h"
#include "support/test_env.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/platform/windows_services.h"
#include "velmora/state/settings.h"
#include "velmora/util/log.h"

namespace gui = velmora::gui;
using ::testing::HasSubstr;

namespace {

QString fresh_dir(const char* prefix) { return QString::fromStdString(velmora::test::make_temp_dir(prefix)); }

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// alike here; tests that need the difference check existence separately.
QString read_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// Callers look for a substring of this text, so whatever else crash.log holds does not matter to
// them.
QString crash_text() { return read_text(QDir(gui::user_dir()).filePath("crash.log")); }

// A failed ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test goes
// on. The parent folder is made first because QFile creates no directories.
void write_bytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Call this after write_bytes, as a later write would move the time back to now. ReadWrite keeps
// the content, while WriteOnly alone would truncate the file.
void set_mtime(const QString& path, const QDateTime& when) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// ---------------------------------------------------------------------------
// The WinRM self-test.

TEST(WinrmSelftest, TheRealStackPassesOffline) {
  const QString dir = fresh_dir("selftest");
  // Standard error stays redirected until GetCapturedStderr is called, so the two calls must be
  // paired around the code under test.
  testing::internal::CaptureStderr();
  const int code = gui::selftest_winrm(gui::winrm_selftest(), dir);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "WINRM-SELFTEST: ALL OK | session-build OK\n");
  EXPECT_EQ(read_text(QDir(dir).filePath("winrm-selftest.txt")), "WINRM-SELFTEST: ALL OK | session-build OK\n");
  // The next test reaches these six components by index, 0 for winrm and 4 for xml-reader, so
  // reordering them changes what its rows break.
  EXPECT_EQ(gui::winrm_selftest().components.size(), 6u);
}

TEST(WinrmSelftest, FailedComponentsAreListedAndTheFileReplaced) {
  struct Row {
    const char* what;
    int failing;         // index of the failing component, -1 for none
    bool session_fails;  // the session build itself fails
    int code;
    const char* line;
  };
  // Breaking component 0 alone yields two problems joined by " || ", since the session entry then
  // carries the same message; breaking component 4 yields one. Any problem gives code 2, none
  // gives 0.
  const Row rows[] = {
      {"the WinRM client", 0, false, 2,
       "WINRM-SELFTEST: PROBLEMS -> winrm: not loadable || session FAILED: not loadable\n"},
      {"the XML reader", 4, false, 2, "WINRM-SELFTEST: PROBLEMS -> xml-reader: not loadable\n"},
      {"the session alone", -1, true, 2, "WINRM-SELFTEST: PROBLEMS -> session FAILED: bad endpoint\n"},
      {"nothing", -1, false, 0, "WINRM-SELFTEST: ALL OK | session-build OK\n"},
  };
  const QString dir = fresh_dir("selftest");
  for (const auto& r : rows) {
    // A new copy for each row, so a check replaced in one row does not stay broken in the next.
    gui::WinrmSelftest t = gui::winrm_selftest();
    if (r.failing >= 0) t.components[r.failing].check = [] { throw std::runtime_error("not loadable"); };
    if (r.session_fails) t.build_session = [] { throw std::runtime_error("bad endpoint"); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(gui::selftest_winrm(t, dir), r.code) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line) << r.what;
    // The rows share one folder, so an exact match shows that the report of the previous row was
    // replaced and not appended to.
    EXPECT_EQ(read_text(QDir(dir).filePath("winrm-selftest.txt")).toStdString(), r.line) << r.what;
  }
}

// The application shell's services: the mutex answers what a test sets; the
// native box records what it was given and is shown only when a test says
// so (it never is off Windows).
class FakeAppShell final : public velmora::platform::AppShellService {
 public:
  // The object is the process's shell service for as long as it lives. The registered pointer
  // names this one object, which is why copying is deleted.
  FakeAppShell() { velmora::platform::set_app_shell_service_for_tests(this); }
  ~FakeAppShell() override { velmora::platform::set_app_shell_service_for_tests(nullptr); }
  FakeAppShell(const FakeAppShell&) = delete;
  FakeAppShell& operator=(const FakeAppShell&) = delete;
  struct Box {
    std::string title, text;
  };
  // Handed back unchanged by create_instance_mutex, so a test sets the kind and the handle before
  // it tries to take the lock.
  MutexAttempt answer;
  // Handles in the order they were closed. A handle closed twice appears twice, which lets a test
  // count the closes.
  std::vector<std::intptr_t> closed;
  std::vector<Box> boxes;
  bool box_shows = false;
  void set_app_user_model_id(const std::string&) override {}
  MutexAttempt create_instance_mutex(const std::string& name) override {
    // Instances find each other by this name, so each attempt checks it. On Windows the Local
    // prefix limits a named object to the login session.
    EXPECT_EQ(name, "Local\\Velmora-GUI");
    return answer;
  }
  void close_instance_mutex(std::intptr_t handle) override { closed.push_back(handle); }
  bool show_native_error(const std::string& title, const std::string& text) override {
    boxes.push_back({title, text});
    // The result tells the caller whether the user saw the box; false makes the report go to
    // standard error instead.
    return box_shows;
  }
};

// Runs the start-up sequence with parts that count their calls. The fixture owns the window, so a
// test can still inspect it after the loop has ended.
class StartupTest : public ::testing::Test {
 protected:
  // This runs before the fixture's members are destroyed, so the main window is cleared while its
  // widget still exists. Unsetting the variable keeps the self-test mode out of later tests.
  void TearDown() override {
    unsetenv("VELMORA_SELFTEST");
    gui::release_instance_lock();
    gui::set_main_window(nullptr, {});
  }
  // A builder whose window ends the loop with `code` once it runs.
  gui::StartupParts parts_ending_with(int code) {
    gui::StartupParts parts;
    // Counted, never started: no test may start a server on adb's port.
    parts.prewarm_server = [this] { ++prewarms; };
    parts.apply_theme = [this](QApplication& app) { themed = &app; };
    parts.build_window = [this, code]() -> std::pair<QWidget*, std::function<void(const QString&)>> {
      ++built;
      window = std::make_unique<QWidget>();
      // QCoreApplication::exit does nothing while no loop runs, and none does yet during the
      // build. The zero timer puts the call off until the loop has started.
      QTimer::singleShot(0, [code] { QCoreApplication::exit(code); });
      return {window.get(), [](const QString&) {}};
    };
    return parts;
  }
  int run(const gui::StartupParts& parts) {
    int argc = 1;
    // An array and not a string literal, because the elements of argv are pointers to writable
    // characters.
    char name[] = "velmora-gui";
    char* argv[] = {name, nullptr};
    return gui::run(argc, argv, parts);
  }
  std::unique_ptr<QWidget> window;
  int prewarms = 0;
  QApplication* themed = nullptr;
  int built = 0;
  gui::test::ScriptedPrompter prompter;
};

TEST_F(StartupTest, OnlyTheExactSwitchRunsTheSelftest) {
  setenv("VELMORA_SELFTEST", "winrm", 1);
  testing::internal::CaptureStderr();
  // The parts would end a loop with 5, so the 0 can only come from the self-test, which returned
  // before a window was built.
  EXPECT_EQ(run(parts_ending_with(5)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "WINRM-SELFTEST: ALL OK | session-build OK\n");
  EXPECT_EQ(built, 0) << "no window, no lock";
  EXPECT_FALSE(gui::holds_instance_lock());

  // The value is compared with its case, and an empty value counts as no request: both go on to
  // the normal start and return 5. The counter is reset so that the 1 belongs to this run.
  for (const char* value : {"WINRM", ""}) {
    setenv("VELMORA_SELFTEST", value, 1);
    built = 0;
    EXPECT_EQ(run(parts_ending_with(5)), 5) << value;
    EXPECT_EQ(built, 1) << value;
  }
}

// ---------------------------------------------------------------------------
// The start-up sequence.

TEST_F(StartupTest, SequenceShowsTheWindowMaximisedAndReleasesTheLockAfterTheLoop) {
  const QString dir = gui::user_dir();
  const QString stale = QDir(dir).filePath("logs/velmora-old.log");
  write_bytes(stale, "scrollback");
  // Four days is past the sweep's three-day limit, and the file holds bytes, so it is its age and
  // not emptiness that gets it removed.
  set_mtime(stale, QDateTime::currentDateTime().addDays(-4));
  // With the old marker gone, the one read at the end must have been written by this start.
  QFile::remove(QDir(dir).filePath("first-run-done"));

  bool held_in_loop = false;
  gui::StartupParts parts = parts_ending_with(9);
  // Copied out before the member is replaced; a wrapper that called parts.build_window itself
  // would recurse without end.
  auto build = parts.build_window;
  parts.build_window = [&, build] {
    // The sample is taken while the window is being built, before the loop starts, so the lock has
    // to be held by that step already.
    held_in_loop = gui::holds_instance_lock();
    return build();
  };
  int argc = 1;
  char name[] = "velmora-gui";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(gui::main(argc, argv, parts), 9);
  EXPECT_TRUE(held_in_loop);
  EXPECT_EQ(prewarms, 1) << "the adb server is started early, once";
  EXPECT_FALSE(gui::holds_instance_lock()) << "released when the loop ends";
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  EXPECT_EQ(themed, qApp);
  EXPECT_EQ(QCoreApplication::applicationName(), "Velmora");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Velmora");
  EXPECT_EQ(read_text(QDir(dir).filePath("first-run-done")), "1");
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(StartupTest, ASecondInstanceIsToldAndEndsWithZero) {
  ASSERT_TRUE(QDir().mkpath(gui::user_dir()));
  // A second QLockFile on the same path plays the running instance, since two such objects
  // conflict even within one process. The folder must exist first, or the lock file could not be
  // created.
  QLockFile other(QDir(gui::user_dir()).filePath("velmora-gui.lock"));
  ASSERT_TRUE(other.tryLock(0));
  // Finding another instance is no error, hence 0. A start that had gone on would have returned 5.
  EXPECT_EQ(run(parts_ending_with(5)), 0);
  EXPECT_EQ(built, 0);
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Information);
  EXPECT_EQ(prompter.asked[0].title, "Velmora already running");
  EXPECT_EQ(prompter.asked[0].text,
            "Velmora is already open. Use the existing window instead of starting a second ADB tracker and device "
            "poller.");
  EXPECT_TRUE(other.isLocked()) << "the running instance is not touched";
}

TEST_F(StartupTest, AFailingStartIsReportedAndEndsWithOne) {
  FakeAppShell shell;
  gui::StartupParts parts = parts_ending_with(5);
  parts.build_window = []() -> std::pair<QWidget*, std::function<void(const QString&)>> {
    // The exception must not leave run: it becomes the return value 1 and a report in which the
    // message follows the prefix "RuntimeError: ".
    throw std::runtime_error("window construction broke");
  };
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(parts), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(prompter.asked.empty()) << "no Qt box waits for someone to close it";
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, "Velmora GUI failed to start");
  EXPECT_EQ(shell.boxes[0].text, "RuntimeError: window construction broke");
  EXPECT_EQ(err, "RuntimeError: window construction broke\n") << "no native box: the report goes to standard error";
  EXPECT_THAT(crash_text().toStdString(), HasSubstr("RuntimeError: window construction broke\n"));
}

// ---------------------------------------------------------------------------
// The failure report.

TEST(FailureReport, TheNativeBoxGetsTheFirst1800CharactersTheCrashLogAll) {
  gui::test::ScriptedPrompter prompter;
  FakeAppShell shell;
  shell.box_shows = true;
  // A character outside the basic plane (two UTF-16 units) at the cut.
  const QString message = QString(1799, QLatin1Char('a')) + QString::fromUtf8("\U0001F600") +
                          QString(5000 - 1800, QLatin1Char('b')) + QStringLiteral("-end-of-report");
  testing::internal::CaptureStderr();
  gui::fatal(message);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the box was shown";
  EXPECT_TRUE(prompter.asked.empty());
  ASSERT_EQ(shell.boxes.size(), 1u);
  EXPECT_EQ(shell.boxes[0].title, "Velmora GUI failed to start");
  EXPECT_EQ(QString::fromStdString(shell.boxes[0].text),
            QString(1799, QLatin1Char('a')) + QString::fromUtf8("\U0001F600"));
  EXPECT_THAT(crash_text().toStdString(), HasSubstr(message.toStdString() + "\n"));
}

TEST(FailureReport, WithoutTheNativeBoxTheWholeMessageGoesToStandardError) {
  gui::test::ScriptedPrompter prompter;
  FakeAppShell shell;  // its box is never shown, as off Windows
  // Longer than the 1800 characters a box gets, so the exact match below shows that the cut does
  // not apply to standard error.
  const QString message = QString(3000, QLatin1Char('x')) + QStringLiteral("-end-of-report");
  testing::internal::CaptureStderr();
  gui::fatal(message);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message.toStdString() + "\n");
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(shell.boxes.size(), 1u) << "the box was tried first";
  EXPECT_THAT(crash_text().toStdString(), HasSubstr(message.toStdString() + "\n"));
}

TEST(FailureReport, CutNeverSplitsACharacter) {
  const QString smile = QString::fromUtf8("\U0001F600");
  struct Row {
    QString text;
    int max;
    QString cut;
  };
  // The limit counts characters and not UTF-16 units. For "ab", emoji, "cd" a limit of 3 gives
  // "ab" and the emoji, which is four units, and a limit of 2 stops before the emoji. A text
  // within the limit comes back whole.
  const Row rows[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"ab" + smile + "cd", 3, "ab" + smile},
      {"ab" + smile + "cd", 2, "ab"},
      {smile + smile, 1, smile},
      {"", 3, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(gui::cut_at_char_boundary(r.text, r.max), r.cut) << r.text.toStdString();
}

// ---------------------------------------------------------------------------
// The single-instance lock.

class InstanceLock : public ::testing::Test {
 protected:
  // Runs while the fake shell is still registered, so a mutex handle that is still held is closed
  // through the fake.
  void TearDown() override { gui::release_instance_lock(); }
  // A new folder for each test, as gtest builds a new fixture object each time, so no lock file
  // carries over.
  QString dir = fresh_dir("lock");
  gui::test::ScriptedPrompter prompter;
  FakeAppShell shell;
  using Kind = velmora::platform::AppShellService::MutexAttempt::Kind;
};

TEST_F(InstanceLock, TakenReleasedAndTakenAgain) {
  EXPECT_TRUE(gui::acquire_instance_lock(dir));
  EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath("velmora-gui.lock")));
  // A try with a timeout of 0 returns at once, so it serves as a probe for whether the file is
  // held.
  QLockFile other(QDir(dir).filePath("velmora-gui.lock"));
  EXPECT_FALSE(other.tryLock(0)) << "held by this process";
  gui::release_instance_lock();
  gui::release_instance_lock();  // a second release does nothing
  EXPECT_FALSE(gui::holds_instance_lock());
  EXPECT_TRUE(gui::acquire_instance_lock(dir));
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(InstanceLock, ALockLeftByAKilledInstanceDoesNotBlock) {
  const QString path = QDir(dir).filePath("velmora-gui.lock");
  // The child takes the lock and leaves through _exit, which runs no destructors, so the lock file
  // stays behind. It names a process that has ended, which QLockFile recognises as stale and takes
  // over.
  const pid_t child = fork();
  if (child == 0) {
    QLockFile lock(path);
    _exit(lock.tryLock(0) ? 0 : 1);  // ends without unlocking, as a killed process does
  }
  int status = 0;
  // The child must be reaped before the lock is tried: until then its process id still exists and
  // the lock would look held.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 0 means that the child really got the lock; without that the rest would prove nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(QFileInfo::exists(path));
  EXPECT_TRUE(gui::acquire_instance_lock(dir));
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(InstanceLock, TheMutexDecidesFirstAndIsClosedWhenTheLockFileRefuses) {
  // The mutex refuses, so the lock file is not reached. There is no handle to give back either,
  // and the list of closed handles checked further down shows no entry for this attempt.
  shell.answer = {Kind::AlreadyExists, 0};
  EXPECT_FALSE(gui::acquire_instance_lock(dir));
  EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath("velmora-gui.lock"))) << "no lock file tried";
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, "Velmora already running");

  QLockFile other(QDir(dir).filePath("velmora-gui.lock"));
  ASSERT_TRUE(other.tryLock(0));
  // Here the mutex is won but the file is held by the other lock. Handle 77 has to be closed
  // again, or this process would keep the name claimed without holding the lock.
  shell.answer = {Kind::Owned, 77};
  EXPECT_FALSE(gui::acquire_instance_lock(dir));
  EXPECT_EQ(shell.closed, std::vector<std::intptr_t>{77});
  EXPECT_FALSE(gui::holds_instance_lock());
  EXPECT_EQ(prompter.asked.size(), 2u);
  other.unlock();

  // The answer is still handle 77 and the file is free now, so the attempt succeeds. The handle is
  // then closed a second time, by the release.
  EXPECT_TRUE(gui::acquire_instance_lock(dir));
  gui::release_instance_lock();
  EXPECT_EQ(shell.closed, (std::vector<std::intptr_t>{77, 77})) << "the held mutex is closed on release";
}

TEST_F(InstanceLock, AnUnusableLockFileDoesNotStopTheStart) {
  // A plain file given as the folder makes it impossible to create a lock file below it. That
  // differs from a lock held by someone else: this one lets the start go on, the other refuses it.
  const QString not_a_folder = QDir(dir).filePath("file");
  write_bytes(not_a_folder, "x");
  shell.answer = {Kind::Owned, 5};
  EXPECT_TRUE(gui::acquire_instance_lock(not_a_folder));
  EXPECT_TRUE(gui::holds_instance_lock()) << "the mutex alone guards";
  EXPECT_TRUE(prompter.asked.empty());
}

// ---------------------------------------------------------------------------
// Debug log, first run, sweep.

TEST(DebugLog, RecordsOfTheLibraryLoggerGoToVelmoraLogOnce) {
  ASSERT_TRUE(gui::install_app_logging());
  ASSERT_TRUE(gui::install_app_logging()) << "a second install adds no second writer";
  velmora::log::Logger::get("velmora.gui").debug("debug-log-marker");
  const QString text = read_text(QDir(gui::user_dir()).filePath("velmora.log"));
  // The line is date, time with a comma before the milliseconds, level in brackets, logger name
  // and message. MultilineOption lets the anchors match at each line, as the log may hold other
  // lines.
  const QRegularExpression line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[DEBUG\] velmora\.gui: debug-log-marker$)",
                                QRegularExpression::MultilineOption);
  EXPECT_EQ(text.count(QStringLiteral("debug-log-marker")), 1);
  EXPECT_TRUE(line.match(text).hasMatch()) << text.toStdString();
}

TEST(FirstRun, MarkerHoldsExactlyOneAndAnExistingOneIsLeftAlone) {
  // The subfolder does not exist yet, so first_run_tasks has to create it before it can write the
  // marker.
  const QString dir = fresh_dir("first") + "/new";
  gui::first_run_tasks(dir);
  EXPECT_EQ(read_text(dir + "/first-run-done"), "1");

  const QString marker = fresh_dir("first") + "/first-run-done";
  write_bytes(marker, "kept");
  // The old date reveals a rewrite even if the content stayed the same. Times are compared in
  // whole seconds, so sub-second rounding by the file system does not matter.
  const QDateTime old = QDateTime::currentDateTime().addDays(-10);
  set_mtime(marker, old);
  gui::first_run_tasks(QFileInfo(marker).absolutePath());
  EXPECT_EQ(read_text(marker), "kept");
  EXPECT_EQ(QFileInfo(marker).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
}

TEST(Sweep, EmptyAndOlderThanThreeDaysGoTheRestStays) {
  const QString dir = fresh_dir("sweep");
  const QDateTime now = QDateTime::currentDateTime();
  struct Row {
    const char* name;
    QByteArray bytes;
    int age_days;
    bool stays;
  };
  // A file goes only if its name has both the velmora- start and the .log ending and it is empty
  // or too old. The two .txt files are five days old and stay; the empty log goes at age 0, while
  // two days stays and four goes.
  const Row rows[] = {
      {"velmora-empty.log", "", 0, false},          {"velmora-two-days.log", "lines", 2, true},
      {"velmora-four-days.log", "lines", 4, false}, {"other.txt", "", 5, true},
      {"velmora-old.txt", "lines", 5, true},
  };
  for (const auto& r : rows) {
    const QString path = dir + "/logs/" + r.name;
    write_bytes(path, r.bytes);
    set_mtime(path, now.addDays(-r.age_days));
  }
  // A folder whose name fits the pattern, to show that the sweep removes files only.
  QDir().mkpath(dir + "/logs/velmora-folder.log");
  // The sweep gets the same instant the ages were counted from, so the rows do not depend on how
  // long the test takes.
  gui::sweep_stale_logs(dir, now);
  for (const auto& r : rows) EXPECT_EQ(QFileInfo::exists(dir + "/logs/" + r.name), r.stays) << r.name;
  EXPECT_TRUE(QFileInfo(dir + "/logs/velmora-folder.log").isDir());
}

// ---------------------------------------------------------------------------
// After the loop.

TEST(Exit, FinishReleasesTheLockFlushesSettingsThenRelaunches) {
  gui::test::ScriptedPrompter prompter;
  const QString dir = fresh_dir("exit");
  ASSERT_TRUE(gui::acquire_instance_lock(dir));
  // The delay of 60 is far longer than this test runs, so the value can be on disk at the relaunch
  // only because the pending write was flushed.
  velmora::settings::set_later("theme", "slate-light", 60.0);
  QString settings_at_relaunch;
  bool lock_free_at_relaunch = false;
  int relaunches = 0;
  // The state is sampled inside the relaunch callback, because the order is what matters: a new
  // instance needs the lock free and the settings written when it starts. Checks after the call
  // returns could not show that.
  gui::finish_application([&] {
    ++relaunches;
    settings_at_relaunch = read_text(velmora::settings::settings_file());
    lock_free_at_relaunch = !gui::holds_instance_lock();
  });
  EXPECT_EQ(relaunches, 1);
  EXPECT_THAT(settings_at_relaunch.toStdString(), HasSubstr("\"slate-light\""));
  EXPECT_TRUE(lock_free_at_relaunch);
  QLockFile again(QDir(dir).filePath("velmora-gui.lock"));
  EXPECT_TRUE(again.tryLock(0));
}

// QTimer objects that fire; the single-shot timers of the test are not.
struct TimerCount : QObject {
  int fired = 0;
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Timer && qobject_cast<QTimer*>(target)) ++fired;
    // False lets the event go on to its target; true would swallow it and change the loop being
    // watched.
    return false;
  }
};

// The start-up sequence with a plain window that idles for half a second,
// then SIGTERM; ends the process with 0 once the loop has ended.
[[noreturn]] void idle_then_sigterm() {
  TimerCount count;
  std::unique_ptr<QWidget> window;
  gui::StartupParts parts;
  // An empty function, so no adb server is started early in this child.
  parts.prewarm_server = {};
  parts.build_window = [&]() -> std::pair<QWidget*, std::function<void(const QString&)>> {
    window = std::make_unique<QWidget>();
    QCoreApplication::instance()->installEventFilter(&count);
    // The count is printed before the signal is raised, so timers that fire during the shutdown
    // are not included.
    QTimer::singleShot(500, [&count] {
      std::fprintf(stderr, "timers fired while idle: %d\n", count.fired);
      ::raise(SIGTERM);
    });
    // A guard against hanging: if the signal does not end the loop, the child leaves with code 3
    // and the test fails.
    QTimer::singleShot(20000, [] {
      std::fputs("the loop went on after the signal\n", stderr);
      std::_Exit(3);
    });
    return {window.get(), [](const QString&) {}};
  };
  int argc = 1;
  char name[] = "velmora-gui";
  char* argv[] = {name, nullptr};
  gui::main(argc, argv, parts);
  QCoreApplication::instance()->removeEventFilter(&count);
  std::fprintf(stderr, "loop ended, window %s\n", window && window->isVisible() ? "open" : "closed");
  // _Exit runs no destructors and no exit handlers, so the teardown of Qt objects cannot change
  // the code the parent sees.
  std::_Exit(0);
}

// The application's loop is not woken to look for an ending signal: while
// the window idles no timer fires, and SIGTERM still closes the window and
// ends the loop at once. (In a child: the signal's mark stays set for the
// rest of a process.)
TEST(EndingSignalDeathTest, AnIdleLoopRunsNoTimerAndSigtermStillEndsIt) {
  // This style runs the test program anew for the child instead of only forking. A bare fork
  // copies just the calling thread, which is no sound base for code that uses threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(idle_then_sigterm(), ::testing::ExitedWithCode(0),
              "timers fired while idle: 0\n.*loop ended, window closed");
}

TEST(ExitDeathTest, EndsWithTheCodeWhileAThreadStillRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The promise is never fulfilled. It is static because destroying a promise makes its future
  // ready with an error, which would wake the thread that is meant to stay parked. Code 7 shows
  // that the process ended while that thread was still waiting.
  EXPECT_EXIT(
      {
        // A joinable thread in a static: destroying it would end in
        // std::terminate, as would the exit of a process that runs statics'
        // destructors under a parked worker.
        static std::promise<void> never;
        static std::thread parked([f = never.get_future().share()] { f.wait(); });
        gui::exit_application(7, [] { std::fputs("relaunched\n", stderr); });
      },
      ::testing::ExitedWithCode(7), "relaunched");
}

// A job of the exit's own kind (a closed tab's final disconnect), or an
// ordinary parked worker, that runs `body`.
void park_job(std::function<void()> body, bool until_exit) {
  // The job is parked before it is started, so it is already tracked when its body runs, however
  // short that is.
  auto* job = gui::make_job(std::move(body));
  if (until_exit)
    gui::park_until_exit(job);
  else
    gui::park_thread(job);
  job->start();
}

TEST(ExitDeathTest, WorkParkedUntilTheExitFinishesFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        park_job(
            [] {
              // The pause keeps the job running when exit_application is called. The expected text
              // has the job's line before the relaunch line, so an exit that did not wait would
              // fail.
              std::this_thread::sleep_for(std::chrono::milliseconds(400));
              std::fputs("disconnected\n", stderr);
            },
            true);
        gui::exit_application(7, [] { std::fputs("relaunched\n", stderr); });
      },
      ::testing::ExitedWithCode(7), "disconnected\n.*relaunched");
}

TEST(ExitDeathTest, TheExitWaitsForItsOwnWorkOnlyAndNoLongerThanItsBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* what;
    bool until_exit;
    std::chrono::milliseconds at_least, below;
  };
  // The time must lie from at_least up to but not including below. The ordinary worker has to be
  // left behind before one EXIT_WORK_WAIT has passed; the exit's own work holds the process for at
  // least one wait and less than two.
  const Row rows[] = {
      {"an ordinary parked worker that never ends", false, std::chrono::milliseconds(0), gui::EXIT_WORK_WAIT},
      {"work for the exit that never ends", true, gui::EXIT_WORK_WAIT, gui::EXIT_WORK_WAIT * 2},
  };
  for (const auto& r : rows) {
    // Measured in the parent, so the start of the child process counts too and has to fit below
    // the upper limit.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          static std::promise<void> never;
          park_job([f = never.get_future().share()] { f.wait(); }, r.until_exit);
          gui::exit_application(3, {});
        },
        ::testing::ExitedWithCode(3), "")
        << r.what;
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, r.at_least) << r.what;
    EXPECT_LT(took, r.below) << r.what;
  }
}

}  // namespace
