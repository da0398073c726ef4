// Saving and opening files: the Downloads folder, the save flow with its
// outcomes, the durable text writer, and handing files to the desktop
// through a stand-in opener on PATH.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/test_env.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/platform/desktop.h"
#include "velmora/platform/system.h"

namespace velmora::gui {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

QString temp_folder(const char* prefix) { return QString::fromStdString(velmora::test::make_temp_dir(prefix)); }

// Returns the raw bytes without decoding, so the tests can compare line endings and UTF-8
// sequences exactly.
QByteArray read_bytes(const QString& path) {
  return QByteArray::fromStdString(velmora::test::read_file(path.toStdString()));
}

void put_bytes(const QString& path, const QByteArray& bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller goes on.
  std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes.toStdString();
}

QStringList entries(const QString& folder) {
  // Hidden and system entries are listed too, so a leftover temporary file would show up even if
  // its name began with a dot.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

unsigned mode_of(const QString& path) {
  struct stat st {};
  // lstat looks at a link itself rather than its target. A failed lookup gives 0, which matches
  // none of the modes the tests expect.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may become
    // invalid once the variable is set.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was unset is removed again rather than set to an empty string, since
    // programs can tell the two apart.
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `body` in a forked child and answers its exit code (-1 when it did
// not exit normally). With `unprivileged`, a child running as root first
// becomes the user nobody (65534), which file permissions then bind.
int in_child(const std::function<int()>& body, bool unprivileged) {
  // The child gets its own copy of the process, so resource limits, signal settings and user
  // changes made in it do not touch the test runner.
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 100;
    try {
      if (unprivileged && ::geteuid() == 0) {
        // Groups and group id must change before the user id: after setuid the process no longer
        // has the right to change them. _exit(101) marks a failed switch, apart from the small
        // codes the bodies return.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(101);
      }
      code = body();
    } catch (...) {
      // An exception must not travel up into the copied test runner, so it becomes exit code 102.
      // The child then leaves through _exit, which skips exit handlers and destructors inherited
      // from the parent.
      code = 102;
    }
    ::_exit(code);
  }
  int status = 0;
  // The pid check comes first because waitpid(-1) would wait for any child instead of reporting
  // the failed fork.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder below the system temporary folder that the user nobody can
// reach (the test HOME is private to root).
class SharedFolder {
 public:
  SharedFolder() {
    std::string tmpl = platform::temp_dir() + "/velmora-fileutil-XXXXXX";
    // mkdtemp replaces the X characters inside tmpl itself, so it needs a writable buffer. It
    // creates the folder for its owner only, hence the chmod to 0777 that follows.
    path_ = QString::fromLocal8Bit(::mkdtemp(tmpl.data()));
    ::chmod(QFile::encodeName(path_).constData(), 0777);
  }
  ~SharedFolder() {
    std::error_code ec;
    // A test may have left the folder without write permission, which would stop its entries from
    // being removed, so rights are restored before remove_all.
    fs::permissions(path_.toStdString(), fs::perms::all, ec);
    for (const auto& e : fs::recursive_directory_iterator(path_.toStdString(), ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_.toStdString(), ec);
  }
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// ---------------------------------------------------------------- Downloads

TEST(DownloadDir, FallsBackFromQtsLocationToHomeDownloadsToHome) {
  const QString home = QDir::homePath();
  const QString config = temp_folder("xdg");
  // Qt reads user-dirs.dirs from this folder. Pointing it at an empty one keeps the settings of
  // whoever runs the tests out of the result.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.toStdString());
  const QString downloads = home + "/Downloads";

  // No Downloads folder anywhere: the home folder.
  ASSERT_FALSE(QFileInfo(downloads).exists());
  EXPECT_EQ(download_dir(), home);
  EXPECT_EQ(download_path("bugreport-20260101-120000.zip"), home + "/bugreport-20260101-120000.zip");

  // Once the folder exists it is chosen without any configuration, so existence is checked on each
  // call rather than remembered from the first.
  ASSERT_TRUE(QDir().mkpath(downloads));
  EXPECT_EQ(download_dir(), downloads);

  // A configured download folder that exists wins; one that does not is skipped.
  const QString elsewhere = temp_folder("dl");
  put_bytes(config + "/user-dirs.dirs", ("XDG_DOWNLOAD_DIR=\"" + elsewhere + "\"\n").toUtf8());
  EXPECT_EQ(download_dir(), elsewhere);
  // The configured folder "gone" was never created, so the answer falls back to the Downloads
  // folder made above, not all the way to home.
  put_bytes(config + "/user-dirs.dirs", ("XDG_DOWNLOAD_DIR=\"" + elsewhere + "/gone\"\n").toUtf8());
  EXPECT_EQ(download_dir(), downloads);
  // The test starts by requiring that this folder is absent, so it must not stay behind in the
  // HOME shared with other tests.
  ASSERT_TRUE(QDir(downloads).removeRecursively());
}

// ---------------------------------------------------------------- asking for a path

TEST(AskSavePath, StartsInDownloadsAndAppendsTheSuffixOnlyToANameWithoutExtension) {
  struct Case {
    QString chosen;
    QString suffix;
    QString expected;
  };
  // Only a dot inside the last path component, and not at its start, counts as an extension:
  // ".profile" becomes ".profile.log", while "trace.txt" keeps its name although ".log" was
  // offered.
  const std::vector<Case> cases = {
      {"/tmp/out/trace", ".log", "/tmp/out/trace.log"},
      {"/tmp/out/trace.txt", ".log", "/tmp/out/trace.txt"},
      {"/tmp/out/.profile", ".log", "/tmp/out/.profile.log"},
      {"/tmp/out.d/trace", ".log", "/tmp/out.d/trace.log"},  // a dot in the folder is no extension
      {"/tmp/out/trace", "", "/tmp/out/trace"},
      {"", ".log", ""},  // cancelled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.toStdString() + " + " + c.suffix.toStdString());
    test::ScriptedPrompter p;
    // The scripted answer stands for what the user picked. An empty path is a cancelled dialog and
    // must come back empty, without a suffix added.
    p.push_path(c.chosen);
    QWidget parent;
    EXPECT_EQ(ask_save_path(&parent, "Save log", "velmora.log", LOG_FILE_FILTER, c.suffix), c.expected);
    ASSERT_EQ(p.asked.size(), 1u);
    EXPECT_EQ(p.asked[0].kind, "save_file");
    EXPECT_EQ(p.asked[0].title, "Save log");
    EXPECT_EQ(p.asked[0].parent, &parent);
    // The dialog is offered the full Downloads path of the suggested name, and the filter constant
    // reaches it unchanged.
    EXPECT_EQ(p.asked[0].options,
              (QStringList{download_path("velmora.log"), "Log files (*.log);;Text files (*.txt);;All files (*)"}));
  }
}

// ---------------------------------------------------------------- writing off the UI thread

// Records the saved notifications instead of showing them.
struct Notices {
  struct Notice {
    // Kept for comparing addresses only; the widget may already be gone when a test looks at it.
    const QWidget* parent;
    QString path;
    QString what;
  };
  std::vector<Notice> seen;
  Notices() {
    // The callback captures this object's address, so the object must stay in place for as long as
    // the notifier is installed.
    set_saved_notifier([this](QWidget* parent, const QString& path, const QString& what) {
      seen.push_back({parent, path, what});
    });
  }
  // An empty function removes the callback before the object it points to disappears.
  ~Notices() { set_saved_notifier({}); }
};

// Runs real worker threads against a scripted prompter and recorded notices, so both outcomes of a
// save can be checked without showing a window.
class Saving : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = temp_folder("save"); }
  void TearDown() override {
    // A thread still running could report to the prompter or the notices after they are destroyed.
    // TearDown runs before the members go, so waiting here closes that gap.
    EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }));
  }
  QString folder_;
  test::ScriptedPrompter prompts_;
  Notices notices_;
};

TEST_F(Saving, ASuccessfulWriteIsAnnouncedThenOnSavedGetsThePath) {
  QWidget parent;
  const QString path = folder_ + "/trace.log";
  QStringList saved, failed;
  WriteOptions options;
  options.what = "log";
  options.on_saved = [&](const QString& p) { saved << p; };
  options.on_failed = [&](const QString& t) { failed << t; };
  // The QPointer turns null when the thread object is deleted. The tests take that as the end of
  // the job, so the outcome has to be delivered before the deletion.
  QPointer<FunctionThread> job = write_file_async(
      &parent, path, [](const QString& p) { write_text_file(p, "line 1\n"); }, options);
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_EQ(read_bytes(path), "line 1\n");
  ASSERT_EQ(notices_.seen.size(), 1u);
  EXPECT_EQ(notices_.seen[0].parent, &parent);
  EXPECT_EQ(notices_.seen[0].path, path);
  EXPECT_EQ(notices_.seen[0].what, "log");
  EXPECT_EQ(saved, QStringList{path});
  EXPECT_TRUE(failed.isEmpty());
  // An empty record shows that success went through the notifier and asked the prompter nothing.
  EXPECT_TRUE(prompts_.asked.empty());
}

TEST_F(Saving, AFailingWriterShowsTheWarningAndOnFailedGetsTheSameText) {
  QWidget parent;
  // The folder "missing" is never created, so the writer fails when it opens the file, on the
  // worker thread.
  const QString path = folder_ + "/missing/trace.log";
  QStringList saved, failed;
  WriteOptions options;
  options.what = "log";
  options.title = "Save log";
  options.on_saved = [&](const QString& p) { saved << p; };
  options.on_failed = [&](const QString& t) { failed << t; };
  QPointer<FunctionThread> job = write_file_async(
      &parent, path, [](const QString& p) { write_text_file(p, "x"); }, options);
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));

  ASSERT_EQ(failed.size(), 1);
  // A std::system_error is named "OSError" in the text. The beginning and the end are checked
  // separately, which leaves room for details between them.
  EXPECT_TRUE(failed[0].startsWith("OSError: cannot write '" + path + "': ")) << failed[0].toStdString();
  EXPECT_TRUE(failed[0].endsWith("No such file or directory")) << failed[0].toStdString();
  ASSERT_EQ(prompts_.asked.size(), 1u);
  EXPECT_EQ(prompts_.asked[0].kind, "message");
  EXPECT_EQ(prompts_.asked[0].icon, QMessageBox::Warning);
  EXPECT_EQ(prompts_.asked[0].title, "Save log");
  EXPECT_EQ(prompts_.asked[0].parent, &parent);
  // The box shows the path, a blank line, and then exactly the string that on_failed received.
  EXPECT_EQ(prompts_.asked[0].text, "Could not save the log:\n" + path + "\n\n" + failed[0]);
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_TRUE(notices_.seen.empty());
}

TEST_F(Saving, AWriterErrorOfAnyKindReachesTheBoxAsTypeNameAndMessage) {
  QStringList failed;
  WriteOptions options;
  options.on_failed = [&](const QString& t) { failed << t; };
  QPointer<FunctionThread> job = write_file_async(
      nullptr, folder_ + "/r.txt", [](const QString&) { throw std::invalid_argument("bad name"); }, options);
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  // A std::invalid_argument is reported as "ValueError", a colon and its message.
  EXPECT_EQ(failed, QStringList{"ValueError: bad name"});
  ASSERT_EQ(prompts_.asked.size(), 1u);
  // With no title or "what" set, the defaults show through: the title "Save" and the word "file"
  // in the text.
  EXPECT_EQ(prompts_.asked[0].title, "Save");
  EXPECT_EQ(prompts_.asked[0].text, "Could not save the file:\n" + folder_ + "/r.txt\n\nValueError: bad name");
}

TEST_F(Saving, AParentClosedDuringASlowWriteStillGetsItsOutcomeFreeStandingWithoutCallbacks) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "succeeding");
    // The prompter and notices belong to the fixture and live through both rounds, so the first
    // round's records must be dropped.
    prompts_.asked.clear();
    notices_.seen.clear();
    auto* parent = new QWidget;
    std::promise<void> release;
    // A shared future can be copied, which keeps the writer lambda that captures it copyable too.
    std::shared_future<void> gate = release.get_future().share();
    int callbacks = 0;
    WriteOptions options;
    options.on_saved = [&](const QString&) { ++callbacks; };
    options.on_failed = [&](const QString&) { ++callbacks; };
    QPointer<FunctionThread> job = write_file_async(
        parent, folder_ + "/slow.txt",
        [gate, fails](const QString& p) {
          gate.wait();
          if (fails) throw std::runtime_error("disk gone");
          write_text_file(p, "done");
        },
        options);
    // The writer is held at the gate until the promise is set, so the parent is certain to be gone
    // before the write can finish. Swapping these two lines would turn the test into a race.
    delete parent;
    release.set_value();
    ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
    // Callbacks may refer to the closed parent, so neither runs; the outcome is shown all the
    // same, with a null parent instead of the dead one.
    EXPECT_EQ(callbacks, 0);
    if (fails) {
      ASSERT_EQ(prompts_.asked.size(), 1u);
      EXPECT_EQ(prompts_.asked[0].parent, nullptr);
      EXPECT_TRUE(notices_.seen.empty());
    } else {
      ASSERT_EQ(notices_.seen.size(), 1u);
      EXPECT_EQ(notices_.seen[0].parent, nullptr);
      EXPECT_TRUE(prompts_.asked.empty());
    }
  }
}

TEST_F(Saving, NotifyOffSkipsTheAnnouncementButNotOnSaved) {
  QWidget parent;
  QStringList saved;
  WriteOptions options;
  // Turns off the announcement alone; on_saved still has to run with the path.
  options.notify = false;
  options.on_saved = [&](const QString& p) { saved << p; };
  QPointer<FunctionThread> job = write_file_async(
      &parent, folder_ + "/q.txt", [](const QString& p) { write_text_file(p, "q"); }, options);
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }));
  EXPECT_TRUE(notices_.seen.empty());
  EXPECT_EQ(saved, QStringList{folder_ + "/q.txt"});
}

TEST_F(Saving, SaveOutputWritesToTheChosenPathAndUsesTheDialogTitleForTheWarning) {
  QWidget parent;
  // The chosen name has no extension, so the ".txt" from the options is added and the file written
  // is "logcat.txt".
  prompts_.push_path(folder_ + "/logcat");
  int writes = 0;
  SaveOptions options;
  options.what = "logcat";
  options.suffix = ".txt";
  const QString path = save_output(
      &parent, "Save logcat", "logcat.txt",
      [&](const QString& p) {
        ++writes;
        write_text_file(p, "I/Tag: hi\n");
      },
      options);
  EXPECT_EQ(path, folder_ + "/logcat.txt");
  // save_output returns the path and not the job, so the end is recognised by no thread being
  // parked and a notice having arrived.
  ASSERT_TRUE(wait_until([&] { return parked_threads().isEmpty() && !notices_.seen.empty(); }));
  // The counter is changed on the worker thread and read only after the wait has seen that thread
  // finish.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(read_bytes(path), "I/Tag: hi\n");
  EXPECT_EQ(notices_.seen[0].what, "logcat");

  // A failure is titled with the dialog title.
  prompts_.push_path(folder_ + "/nope/x.txt");
  save_output(
      &parent, "Save logcat", "logcat.txt", [](const QString& p) { write_text_file(p, ""); }, options);
  // Three questions in total: the first save dialog, the second save dialog, and the warning about
  // the failed write at index 2.
  ASSERT_TRUE(wait_until([&] { return prompts_.asked.size() == 3u; }));
  EXPECT_EQ(prompts_.asked[2].title, "Save logcat");
  EXPECT_TRUE(prompts_.asked[2].text.startsWith("Could not save the logcat:\n" + folder_ + "/nope/x.txt\n\nOSError: "));
}

TEST_F(Saving, ACancelledSaveDialogStartsNothing) {
  prompts_.push_path("");
  bool wrote = false;
  EXPECT_EQ(save_output(nullptr, "Save report", "report.txt", [&](const QString&) { wrote = true; }), "");
  EXPECT_TRUE(parked_threads().isEmpty());
  // The condition is never true, so this simply runs events for 50 ms, giving a job started by
  // mistake time to write or announce something.
  wait_until([] { return false; }, 50);
  EXPECT_FALSE(wrote);
  EXPECT_TRUE(notices_.seen.empty());
  EXPECT_EQ(prompts_.asked.size(), 1u);  // the dialog only
}

// ---------------------------------------------------------------- write_text_file

TEST(WriteTextFile, LineEndingPolicies) {
  const QString folder = temp_folder("eol");
  struct Case {
    const char* name;
    // Three cases share this field: nullopt means the platform's default, a null string means
    // write the text as it is, and anything else replaces each line feed.
    std::optional<QString> newline;
    bool windows;
    QByteArray expected;
  };
  // Mixes a CR LF, two bare line feeds and a character that takes two bytes in UTF-8, so one text
  // covers both translation and encoding.
  const QString text = QString::fromUtf8("a\r\nb\nc\u00e9\n");
  // Each "\n" is translated without looking at what precedes it. With CR LF as the ending, "a\r\n"
  // therefore becomes "a\r\r\n", while "b\n" becomes "b\r\n".
  const std::vector<Case> cases = {
      {"as written", QString(), false, "a\r\nb\nc\xc3\xa9\n"},
      {"as written on Windows", QString(), true, "a\r\nb\nc\xc3\xa9\n"},
      {"platform default, Linux", std::nullopt, false, "a\r\nb\nc\xc3\xa9\n"},
      {"platform default, Windows", std::nullopt, true, "a\r\r\nb\r\nc\xc3\xa9\r\n"},
      {"given LF", QStringLiteral("\n"), true, "a\r\nb\nc\xc3\xa9\n"},
      {"given CR LF", QStringLiteral("\r\n"), false, "a\r\r\nb\r\nc\xc3\xa9\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile is global to the process, so it is replaced just around the write and reset
    // before the result is checked.
    platform::set_os_profile_for_tests(c.windows ? platform::windows_os_profile() : platform::linux_os_profile());
    const QString path = folder + "/out.txt";
    write_text_file(path, text, c.newline);
    platform::set_os_profile_for_tests(std::nullopt);
    EXPECT_EQ(read_bytes(path), c.expected);  // no byte-order mark either
  }
}

TEST(WriteTextFile, ReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
  const QString folder = temp_folder("mode");
  const QString path = folder + "/notes.txt";
  // Longer than the new text, so remains of the old content would be seen if the file were merely
  // overwritten from the start.
  put_bytes(path, "old content that is longer\n");
  // 0640 differs from what the common umask 022 gives a new file (0644), so a replacement that
  // lost the old mode would be noticed.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
  write_text_file(path, "new\n");
  EXPECT_EQ(read_bytes(path), "new\n");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(entries(folder), QStringList{"notes.txt"});

  // A new file gets the usual mode for new files.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  write_text_file(folder + "/fresh.txt", "f");
  // The umask can only be read by setting it, hence the two umask calls above. With 022 the
  // expected mode is 0666 & ~022 = 0644.
  EXPECT_EQ(mode_of(folder + "/fresh.txt"), 0666u & ~static_cast<unsigned>(mask));
}

TEST(WriteTextFile, ThroughALinkTheFileItNamesIsReplacedAndTheLinkKept) {
  const QString folder = temp_folder("link");
  // Link and target lie in different folders, so a temporary file left beside either of them shows
  // up in the listings at the end.
  const QString real_folder = temp_folder("linked");
  const QString target = real_folder + "/real.txt";
  put_bytes(target, "old");
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);
  const QString link = folder + "/link.txt";
  ASSERT_TRUE(QFile::link(target, link));
  write_text_file(link, "through the link");
  // Renaming a new file over the link's own path would turn the link into a plain file and leave
  // the target old; these checks rule out both.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
  EXPECT_EQ(read_bytes(target), "through the link");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(folder), QStringList{"link.txt"});
  EXPECT_EQ(entries(real_folder), QStringList{"real.txt"});
}

TEST(WriteTextFile, ErrorsAreTheFileSystemsOwn) {
  const QString folder = temp_folder("err");
  try {
    write_text_file(folder + "/no/such/folder.txt", "x");
    FAIL() << "nothing raised";
  } catch (const std::system_error& e) {
    // The code is compared with a portable condition, so callers can tell causes apart without
    // reading the message text.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
  }
  try {
    // Here the target is an existing folder, which must be refused as such and stay in place,
    // still empty.
    write_text_file(folder, "x");
    FAIL() << "nothing raised";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory) << e.what();
  }
  EXPECT_TRUE(entries(folder).isEmpty());
}

TEST(WriteTextFile, AWriteStoppedPartwayLeavesTheOldFileByteForByteAndNoTemporaryFile) {
  const QString folder = temp_folder("fsize");
  const QString path = folder + "/big.log";
  const QByteArray old = "the old file\r\nstays\n";
  put_bytes(path, old);
  // The file size limit holds for the whole process and a lowered hard limit cannot be raised
  // again without privileges, so it is set in a child.
  const int code = in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // At most 4096 bytes can be written, while the text takes 65536. With SIGXFSZ ignored the
        // write fails with an error instead of the signal killing the child.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        try {
          write_text_file(path, QString(64 * 1024, u'x'));
        } catch (const std::system_error& e) {
          // Exit code 0 stands for the expected error, 11 for another system error, 12 for no
          // error at all and 10 for a limit that could not be set.
          return e.code() == std::errc::file_too_large ? 0 : 11;
        }
        return 12;  // it claimed success
      },
      false);
  EXPECT_EQ(code, 0);
  // The CR LF in the old text must survive as well, so the bytes are compared and not decoded
  // lines.
  EXPECT_EQ(read_bytes(path), old);
  EXPECT_EQ(entries(folder), QStringList{"big.log"});
}

TEST(WriteTextFile, AFileTheUserMayNotWriteIsRefusedAndLeftAlone) {
  // Run as the user nobody: root may write anything.
  SharedFolder shared;
  const QString path = shared.path() + "/readonly.txt";
  put_bytes(path, "keep me");
  // Only the file is read-only; its folder stays open to everyone. Replacing the file by a rename
  // would be allowed there, so the refusal has to come from the file's own permissions.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
  const int code = in_child(
      [&] {
        try {
          write_text_file(path, "replaced");
        } catch (const std::system_error& e) {
          return e.code() == std::errc::permission_denied ? 0 : 11;
        }
        return 12;
      },
      true);
  EXPECT_EQ(code, 0);
  // Content, mode and folder listing are all checked, since a refusal that came too late could
  // have changed any of them.
  EXPECT_EQ(read_bytes(path), "keep me");
  EXPECT_EQ(mode_of(path), 0444u);
  EXPECT_EQ(entries(shared.path()), QStringList{"readonly.txt"});
}

TEST(WriteTextFile, InAFolderThatAllowsNoNewFileTheFileIsWrittenInPlace) {
  SharedFolder shared;
  const QString path = shared.path() + "/edit.txt";
  put_bytes(path, "before, and longer");
  // The reverse of the read-only case: anyone may write the file, but with the folder at 0555 no
  // temporary file can be created beside it.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0555), 0);
  EXPECT_EQ(in_child(
                [&] {
                  write_text_file(path, "after");
                  return 0;
                },
                true),
            0);
  // "after" is shorter than the old text, so equality also shows that the file was cut to its new
  // length.
  EXPECT_EQ(read_bytes(path), "after");

  // A failure while writing in place cannot keep the old text, but the file
  // itself stays.
  EXPECT_EQ(in_child(
                [&] {
                  ::signal(SIGXFSZ, SIG_IGN);
                  // Two bytes are fewer than the text needs, so the failure comes after writing in
                  // place has begun.
                  const rlimit limit{2, 2};
                  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
                  try {
                    write_text_file(path, "much longer than two bytes");
                  } catch (const std::system_error&) {
                    // Any system error will do here; what matters is that the failure is reported
                    // and not taken for success.
                    return 0;
                  }
                  return 12;
                },
                true),
            0);
  EXPECT_TRUE(QFileInfo(path).isFile());
  EXPECT_EQ(entries(shared.path()), QStringList{"edit.txt"});
}

// ---------------------------------------------------------------- the desktop

// A stand-in opener on PATH that appends its arguments to a log file.
class StandInOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = temp_folder("bin");
    log_ = temp_folder("log") + "/calls.log";
    const QString script = bin_ + "/xdg-open";
    // The script writes each argument followed by "|" and ends each call with a newline. A path
    // with blanks that was split up would show as several "|" on one line.
    put_bytes(script, ("#!/bin/sh\nprintf '%s|' \"$@\" >> '" + log_ + "'\nprintf '\\n' >> '" + log_ + "'\n").toUtf8());
    ::chmod(QFile::encodeName(script).constData(), 0755);
    path_.emplace("PATH", (bin_ + ":/usr/bin:/bin").toStdString());
  }
  // The calls logged so far, once `expected` have arrived or the time is up.
  QStringList calls(int expected, int timeout_ms = 5000) {
    QStringList lines;
    // The opener is a separate process that may write after open_path has returned, so the log is
    // read again until enough lines are there. On a timeout the lines found so far are returned
    // for the caller to compare.
    wait_until(
        [&] {
          lines = QString::fromUtf8(read_bytes(log_)).split('\n', Qt::SkipEmptyParts);
          return lines.size() >= expected;
        },
        timeout_ms);
    return lines;
  }
  QString bin_, log_;
  std::optional<ScopedEnv> path_;
};

TEST_F(StandInOpener, OpenGetsTheFileAndRevealGetsItsFolder) {
  const QString folder = temp_folder("shots") + "/with blanks";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = folder + "/screenshot-20260101-120000.png";
  put_bytes(file, "png");
  EXPECT_TRUE(open_path(file));
  ASSERT_EQ(calls(1), QStringList{file + "|"});
  // The folder "sub" does not exist, so "sub/.." has to be resolved on the text of the path; the
  // opener then gets the plain folder.
  EXPECT_TRUE(reveal_path(folder + "/./sub/../screenshot-20260101-120000.png"));
  EXPECT_EQ(calls(2), (QStringList{file + "|", folder + "|"}));
}

TEST_F(StandInOpener, TheSavedBoxOpensTheFileOrItsFolder) {
  test::ScriptedPrompter prompts;
  // The recording itself is never created: the box passes its path to the opener without needing
  // the file to exist.
  const QString file = temp_folder("rec") + "/recording.mp4";
  prompts.push_choice(0);
  saved_dialog(nullptr, file, "recording");
  prompts.push_choice(1);
  saved_dialog(nullptr, file, "recording");
  prompts.push_choice(2);  // Close
  saved_dialog(nullptr, file, "recording");
  // With the queue empty the prompter answers -1, the same as a box closed without a button, and
  // nothing may be opened.
  saved_dialog(nullptr, file, "recording");  // closed without a button
  ASSERT_EQ(prompts.asked.size(), 4u);
  EXPECT_EQ(prompts.asked[0].kind, "choice");
  EXPECT_EQ(prompts.asked[0].title, "Saved");
  EXPECT_TRUE(prompts.asked[0].rich);
  EXPECT_EQ(prompts.asked[0].text, "Saved recording.");
  EXPECT_EQ(prompts.asked[0].informative, saved_file_link(file));
  EXPECT_EQ(prompts.asked[0].options, (QStringList{"Open file", "Open folder", "Close"}));
  EXPECT_EQ(calls(2), (QStringList{file + "|", QFileInfo(file).path() + "|"}));
  // Asks for a third call that should not come, so the full 300 ms pass and a late one would still
  // be counted.
  EXPECT_EQ(calls(3, 300).size(), 2);  // Close and no button opened nothing
}

// The box's markup: the word and the path escaped, the link's target the
// percent-encoded file URL of the absolute path, quotes escaped too.
TEST(SavedBox, TheLinkAndTheWordAreEscapedForMarkup) {
  struct Case {
    QString path, link;
  };
  // Target and label are escaped differently. In the target "<" becomes %3C, "#" becomes %23 and
  // "%" becomes %25, and then "&" becomes &amp;. In the label only the markup characters and
  // quotes change, so "#1%" stays readable.
  const std::vector<Case> cases = {
      {"/tmp/rec/recording.mp4", "<a href=\"file:///tmp/rec/recording.mp4\">/tmp/rec/recording.mp4</a>"},
      {"/tmp/a b/<x>&\"q\"#1%.log",
       "<a href=\"file:///tmp/a%20b/%3Cx%3E&amp;%22q%22%231%25.log\">/tmp/a b/&lt;x&gt;&amp;&quot;q&quot;#1%.log</a>"},
      {"/tmp/çé.txt", "<a href=\"file:///tmp/%C3%A7%C3%A9.txt\">/tmp/çé.txt</a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(saved_file_link(c.path), c.link) << c.path.toStdString();
  // A relative path is resolved against the current folder, so the expected URL is computed here
  // instead of written out.
  const QUrl relative = QUrl::fromLocalFile(QDir::current().absoluteFilePath("rel/x.txt"));
  EXPECT_TRUE(saved_file_link("rel/x.txt").contains(QString::fromLatin1(relative.toEncoded())));

  test::ScriptedPrompter prompts;
  // The box is shown as rich text, so tags in the word have to appear as characters and not format
  // the message.
  saved_dialog(nullptr, "/tmp/x.txt", "<b>log</b>");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].text, "Saved &lt;b&gt;log&lt;/b&gt;.");
}

TEST(Desktop, WithoutAnOpenerBothCallsReturnQuietly) {
  const QString empty = temp_folder("nobin");
  // PATH names a single empty folder, so no opener can be found. Both calls must answer false
  // instead of throwing.
  ScopedEnv path("PATH", empty.toStdString());
  EXPECT_FALSE(open_path("/tmp/some file.txt"));
  EXPECT_FALSE(reveal_path("/tmp/some file.txt"));
  EXPECT_FALSE(open_path(""));
}

TEST(Desktop, ExplorerCommandLineSelectsTheNormalisedPathInQuotes) {
  // Slashes become backslashes, and "." and "old/.." disappear. The quotes go around the path
  // alone, after "/select,", which keeps the blanks in it together.
  EXPECT_EQ(platform::explorer_select_command("C:/Users/Ann Lee/Downloads/./old/../screenshot 1.png"),
            "explorer /select,\"C:\\Users\\Ann Lee\\Downloads\\screenshot 1.png\"");
  // The two leading backslashes of a network path must survive normalisation, although repeated
  // separators elsewhere are merged.
  EXPECT_EQ(platform::explorer_select_command("\\\\nas\\share\\Velmora logs\\a.log"),
            "explorer /select,\"\\\\nas\\share\\Velmora logs\\a.log\"");
  // No Windows file name holds a quote: such text would change the command.
  EXPECT_EQ(platform::explorer_select_command("C:\\a\" /root,C:\\b"), std::nullopt);
}

TEST(Desktop, PathNormalisationAndFolders) {
  struct Case {
    std::string path;
    bool windows;
    std::string normal;
    std::string folder;
  };
  // The first case drops the empty part, the "." and the pair "c/..", leaving "/a/b/d.txt". A ".."
  // at the root vanishes, but one at the start of a relative path stays, as there is nothing to
  // cancel it. A path that cancels out completely becomes ".".
  const std::vector<Case> cases = {
      {"/a//b/./c/../d.txt", false, "/a/b/d.txt", "/a/b"},
      {"d.txt", false, "d.txt", "."},
      {"/d.txt", false, "/d.txt", "/"},
      {"/../x", false, "/x", "/"},
      {"../x/./y", false, "../x/y", "../x"},
      {"a/..", false, ".", "."},
      {"C:/x/../y/z.log", true, "C:\\y\\z.log", "C:\\y"},
      {"C:\\z.log", true, "C:\\z.log", "C:\\"},
      {"\\\\srv\\share\\dir\\f", true, "\\\\srv\\share\\dir\\f", "\\\\srv\\share\\dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::normalize_path(c.path, c.windows), c.normal) << c.path;
    // The parent of a file directly below a drive keeps its backslash, "C:\", because "C:" alone
    // would mean the current folder on that drive.
    EXPECT_EQ(platform::parent_folder(c.path, c.windows), c.folder) << c.path;
  }
}

}  // namespace
}  // namespace velmora::gui
