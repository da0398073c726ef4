/*
 * Exercises the settings module on a real settings.json below the fixture's home folder: reading
 * with defaults, coercion and migration, merged and delayed writes, file locking, symbolic links,
 * and the passwords kept outside the file. Reads change nothing on disk. An update works on what
 * the file holds at that moment and does so under a lock, so that several threads and processes
 * can write at once. Tests that need another process to hold the lock start this binary as a child
 * and wait for its marker file before they go on.
 */
#include "velmora/state/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDirIterator>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "child_process.h"
#include "state_fixture.h"
#include "velmora/state/credentials.h"
#include "velmora/util/json.h"

using namespace velmora;
using settings::Json;
using state_test::StateTest;
using testing::HasSubstr;

namespace {

class Settings : public StateTest {
 protected:
  QString file() const { return state_dir() + "/settings.json"; }
};

// fn must not throw, and captures must not be nested: googletest allows one stderr capture at a
// time, and an exception would skip the call that ends it.
template <typename F>
std::string captured_stderr(F&& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// Polls every 5 ms on the steady clock, which does not jump with the system time. The last look
// after the loop catches a condition that came true during the final sleep, and gives one check
// even with a limit of zero.
bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace

TEST_F(Settings, SchemaHas36KeysInFileOrder) {
  const Json& d = settings::DEFAULTS();
  ASSERT_EQ(d.size(), 36u);
  EXPECT_EQ(d.begin().key(), "settings_version");
  // A new setting changes the count of 36 here and the totals built on it in other tests below;
  // one added at the end changes this name too.
  EXPECT_EQ((--d.end()).key(), "mute_popups_with_log");
  EXPECT_EQ(d["term_font_size"], 12);
  EXPECT_EQ(d["scrcpy_audio"], true);
  EXPECT_EQ(d["recent_remote_hosts"], Json::array());
  EXPECT_EQ(settings::SCREEN_BACKENDS, (QStringList{"scrcpy", "screencap"}));
}

TEST_F(Settings, NoFileGivesDefaultsAndWritesNothing) {
  EXPECT_EQ(settings::get("theme"), "dark");
  EXPECT_EQ(settings::get("recent_network_hosts"), Json::array());
  EXPECT_EQ(settings::load().size(), 36u);
  EXPECT_FALSE(QFileInfo::exists(file()));
  EXPECT_FALSE(QFileInfo::exists(state_dir()));
}

TEST_F(Settings, CallerDefaultOnlyForUnknownKeys) {
  write_raw(file(), R"({"theme": "light", "extra": 5})");
  // theme has a value in the file, so the caller's default is not used. It serves keys that
  // neither the file nor the schema knows; without one the result is null.
  EXPECT_EQ(settings::get("theme", Json("blue")), "light");
  EXPECT_EQ(settings::get("nonexistent"), Json());
  EXPECT_EQ(settings::get("nonexistent", Json(7)), 7);
  EXPECT_EQ(settings::get("extra", Json(7)), 5);
}

TEST_F(Settings, FollowsTheHomeFolderAtEveryCall) {
  write_raw(file(), R"({"theme": "light"})");
  EXPECT_EQ(settings::get("theme"), "light");
  const std::string other = test::make_temp_dir("other-home");
  setenv("HOME", other.c_str(), 1);
  EXPECT_EQ(settings::get("theme"), "dark");
  EXPECT_EQ(settings::settings_file(), QString::fromStdString(other) + "/.velmora/settings.json");
}

// Numbers may come as text with spaces, and 14.0 counts as whole, but 14.5 and true do not become
// sizes. A switch takes 0, 1 and words such as yes and off, with empty text meaning false; 2 is
// refused. A null text gives its default silently, a null number with a warning. Lists lose items
// that are not text. Warnings spell values the Python way: True, None, '1 4'.
TEST_F(Settings, ValueCoercion) {
  const struct {
    const char* key;
    const char* raw;  // the value as written in the file
    Json expected;
    const char* warning;  // "" for none
  } cases[] = {
      {"term_font_size", R"("14")", 14, ""},
      {"term_font_size", R"(" -3 ")", -3, ""},
      {"term_font_size", "14.0", 14, ""},
      {"term_font_size", "14.5", 12, "Velmora ignored invalid setting term_font_size=14.5; using 12."},
      {"term_font_size", "true", 12, "Velmora ignored invalid setting term_font_size=True; using 12."},
      {"term_font_size", R"("1 4")", 12, "Velmora ignored invalid setting term_font_size='1 4'; using 12."},
      {"term_font_size", "null", 12, "Velmora ignored invalid setting term_font_size=None; using 12."},
      {"scrcpy_audio", R"("  Yes ")", true, ""},
      {"scrcpy_audio", R"("")", false, ""},
      {"scrcpy_audio", R"("OFF")", false, ""},
      {"scrcpy_audio_dup", "1", true, ""},
      {"scrcpy_audio_dup", "0.0", false, ""},
      {"scrcpy_audio", "2", true, "Velmora ignored invalid setting scrcpy_audio=2; using True."},
      {"scrcpy_audio", R"("maybe")", true, "Velmora ignored invalid setting scrcpy_audio='maybe'; using True."},
      {"theme", "null", "dark", ""},
      {"theme", R"("  light ")", "  light ", ""},
      {"theme", "3", "dark", "Velmora ignored invalid setting theme=3; using 'dark'."},
      {"recent_remote_hosts", R"(["a", 3, "b", null])", Json::array({"a", "b"}), ""},
      {"recent_remote_hosts", R"("a")", Json::array(),
       "Velmora ignored invalid setting recent_remote_hosts='a'; using []."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.raw);
    // Version 4 in the file keeps migration out of the way, so the result comes from coercion
    // alone.
    write_raw(file(), QByteArray("{\"settings_version\": 4, \"") + c.key + "\": " + c.raw + "}");
    Json got;
    const std::string err = captured_stderr([&] { got = settings::get(c.key); });
    EXPECT_EQ(got, c.expected);
    if (*c.warning)
      EXPECT_THAT(err, HasSubstr(c.warning));
    else
      EXPECT_EQ(err, "");
  }
}

TEST_F(Settings, CallersGetCopies) {
  Json first = settings::load();
  first["theme"] = "changed";
  first["recent_network_hosts"].push_back("x");
  EXPECT_EQ(settings::get("theme"), "dark");
  EXPECT_EQ(settings::get("recent_network_hosts"), Json::array());
}

TEST_F(Settings, SameSizeReplaceIsSeenAtOnce) {
  // Two writes of equal size within one tick of the file system's clock:
  // same size, same modification time.
  const timespec fixed_time[2] = {{1700000000, 0}, {1700000000, 0}};
  write_raw(file(), R"({"theme": "aaaa"})");
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file()).constData(), fixed_time, 0), 0);
  // If the module remembers content between calls, this read fills that memory, so the read after
  // the replacement shows whether the change is noticed without help from size or modification
  // time.
  EXPECT_EQ(settings::get("theme"), "aaaa");
  write_raw(file(), R"({"theme": "bbbb"})");
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(file()).constData(), fixed_time, 0), 0);
  EXPECT_EQ(settings::get("theme"), "bbbb");
}

TEST_F(Settings, WarningComesOncePerChangeOfTheFile) {
  write_raw(file(), R"({"term_font_size": "big"})");
  const std::string first = captured_stderr([] { settings::get("theme"); });
  const std::string second = captured_stderr([] { settings::get("theme"); });
  // The warning names term_font_size although theme was asked for, because a read checks the whole
  // file.
  EXPECT_THAT(first, HasSubstr("term_font_size='big'"));
  EXPECT_EQ(second, "");
}

TEST_F(Settings, Migration) {
  // A missing version counts as old. Below version 3 a bit rate of 8M, in either case, becomes
  // 16M; below version 4 a font size of 10 becomes 12. Other values are the user's own and stay,
  // as 32M and 11 show. With version 3, 8m stays but 10 still changes.
  const struct {
    const char* file;
    const char* bit_rate;
    int font_size;
  } cases[] = {
      {R"({"scrcpy_bit_rate": "8m", "term_font_size": 10})", "16M", 12},
      {R"({"settings_version": 2, "scrcpy_bit_rate": "8M", "term_font_size": 10})", "16M", 12},
      {R"({"settings_version": 3, "scrcpy_bit_rate": "8m", "term_font_size": 10})", "8m", 12},
      {R"({"settings_version": 4, "scrcpy_bit_rate": "8m", "term_font_size": 10})", "8m", 10},
      {R"({"scrcpy_bit_rate": "32M", "term_font_size": 11})", "32M", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_raw(file(), c.file);
    const QByteArray before = read_raw(file());
    const Json s = settings::load();
    EXPECT_EQ(s["scrcpy_bit_rate"], c.bit_rate);
    EXPECT_EQ(s["term_font_size"], c.font_size);
    EXPECT_EQ(s["settings_version"], 4);
    EXPECT_EQ(read_raw(file()), before) << "migration happens in memory only";
  }
}

TEST_F(Settings, DamagedFileGivesDefaultsWithWarningAndStaysUntilTheNextWrite) {
  // Text that does not parse, valid JSON of the wrong kind and bytes that are not UTF-8 end the
  // same way: defaults, a warning with the reason, and a file left as it is.
  const struct {
    QByteArray content;
    const char* error;
  } cases[] = {
      {"{\"theme\": \"light\"", "parse error"},
      {"[1, 2]", "settings file must contain a JSON object"},
      {"\"text\"", "settings file must contain a JSON object"},
      {"{\"theme\": \"\xff\xfe\"}", "UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.toStdString());
    write_raw(file(), c.content);
    Json theme;
    const std::string err = captured_stderr([&] { theme = settings::get("theme"); });
    EXPECT_EQ(theme, "dark");
    EXPECT_THAT(err, HasSubstr("Velmora could not load settings from " + file().toStdString() + ": "));
    EXPECT_THAT(err, HasSubstr(c.error));
    EXPECT_THAT(err, HasSubstr(". Using defaults."));
    EXPECT_EQ(read_raw(file()), c.content);
  }
  settings::set("theme", "light");
  EXPECT_EQ(read_json(file())["theme"], "light");
}

TEST_F(Settings, NullFileGivesDefaultsSilently) {
  write_raw(file(), "null");
  EXPECT_EQ(captured_stderr([] { EXPECT_EQ(settings::get("theme"), "dark"); }), "");
}

TEST_F(Settings, WriteLayoutKeyOrderAndUnknownKeys) {
  // The unknown keys stand in reverse alphabetical order, outside and inside, so that sorting
  // would show.
  write_raw(file(), R"({"zz_unknown": {"b": 1, "a": 2}, "theme": "light", "aa_unknown": "\u00e9"})");
  settings::update({{"term_font", "M\xc3\xa9nlo \xf0\x9f\x98\x80"}});
  const QByteArray written = read_raw(file());
  const Json j = Json::parse(written.constData(), written.constData() + written.size());
  // The 36 keys of the schema and the 2 unknown ones. The schema's keys come first in their own
  // order, then the unknown ones in the order of the file, so theme moves ahead of zz_unknown.
  ASSERT_EQ(j.size(), 38u);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys[0], "settings_version");
  EXPECT_EQ(keys[35], "mute_popups_with_log");
  EXPECT_EQ(keys[36], "zz_unknown");
  EXPECT_EQ(keys[37], "aa_unknown");
  EXPECT_EQ(j["theme"], "light");
  EXPECT_EQ(written.toStdString(), util::json_pretty(j));
  EXPECT_TRUE(written.startsWith("{\n  \"settings_version\": 4,\n  \"theme\": \"light\",\n"));
  // Text beyond ASCII is written as escapes, and a character beyond 16 bits as two. U+1F600 less
  // 0x10000 is 0xF600; its upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
  EXPECT_TRUE(written.contains("\"term_font\": \"M\\u00e9nlo \\ud83d\\ude00\""));
  EXPECT_TRUE(written.contains("\"zz_unknown\": {\n    \"b\": 1,\n    \"a\": 2\n  }"));
  EXPECT_FALSE(written.endsWith('\n'));
  EXPECT_EQ(QFileInfo(file()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);
}

TEST_F(Settings, SaveReplacesWithoutMergingAndCoerces) {
  write_raw(file(), R"({"theme": "light", "keep_me": 1})");
  const std::string err = captured_stderr([] { settings::save({{"term_font_size", "16"}, {"scrcpy_audio", 5}}); });
  const Json j = read_json(file());
  EXPECT_EQ(j["theme"], "dark") << "save writes the given map over the defaults only";
  EXPECT_FALSE(j.contains("keep_me"));
  EXPECT_EQ(j["term_font_size"], 16);
  EXPECT_EQ(j["scrcpy_audio"], true);
  EXPECT_THAT(err, HasSubstr("invalid setting scrcpy_audio=5"));
}

TEST_F(Settings, UpdateMergesWithWhatIsOnDisk) {
  settings::set("theme", "light");
  // Another process changes another key meanwhile.
  Json other = read_json(file());
  other["term_font"] = "Hack";
  write_raw(file(), QByteArray::fromStdString(util::json_pretty(other)));
  // set() has to read the file again and merge. Writing from what it knew after the first set()
  // would put the old term_font back.
  settings::set("term_font_size", 15);
  const Json j = read_json(file());
  EXPECT_EQ(j["theme"], "light");
  EXPECT_EQ(j["term_font"], "Hack");
  EXPECT_EQ(j["term_font_size"], 15);
}

TEST_F(Settings, EmptyUpdateDoesNotTouchTheFile) {
  settings::update(Json::object());
  EXPECT_FALSE(QFileInfo::exists(file()));
  write_raw(file(), R"({"theme": "light"})");
  const auto before = file_id(file());
  settings::update(Json::object());
  EXPECT_EQ(read_raw(file()), R"({"theme": "light"})");
  // The id is compared because writing the same text again would pass the check on the bytes.
  EXPECT_EQ(file_id(file()), before);
}

TEST_F(Settings, AddRecent) {
  // Twelve hosts go in and ten stay: .0 and .1 fall off the end, .11 is first as the newest and .2
  // is last.
  for (int i = 0; i < 12; ++i) settings::add_recent("recent_network_hosts", QStringLiteral("10.0.0.%1").arg(i));
  QStringList hosts = settings::get_list("recent_network_hosts");
  ASSERT_EQ(hosts.size(), 10);
  EXPECT_EQ(hosts.first(), "10.0.0.11");
  EXPECT_EQ(hosts.last(), "10.0.0.2");
  settings::add_recent("recent_network_hosts", "10.0.0.5");
  hosts = settings::get_list("recent_network_hosts");
  EXPECT_EQ(hosts.size(), 10);
  EXPECT_EQ(hosts.first(), "10.0.0.5");
  EXPECT_EQ(hosts.count("10.0.0.5"), 1);
  const QByteArray before = read_raw(file());
  settings::add_recent("recent_network_hosts", "");
  EXPECT_EQ(read_raw(file()), before);
  settings::add_recent("recent_remote_hosts", "a", 1);
  settings::add_recent("recent_remote_hosts", "b", 1);
  EXPECT_EQ(settings::get_list("recent_remote_hosts"), QStringList{"b"});
}

TEST_F(Settings, ToolPathHook) {
  EXPECT_EQ(settings::settings_tool_path("adb_path"), std::nullopt);
  // The outer spaces go and the one inside the path stays. Blank text, a value that is not text
  // and an unreadable file give no path, so to the caller they look like a setting that was not
  // made.
  write_raw(file(), R"({"adb_path": "  /opt/my adb/adb  ", "scrcpy_path": "   ", "weird_path": 3})");
  EXPECT_EQ(settings::settings_tool_path("adb_path"), QString("/opt/my adb/adb"));
  EXPECT_EQ(settings::settings_tool_path("scrcpy_path"), std::nullopt);
  EXPECT_EQ(settings::settings_tool_path("weird_path"), std::nullopt);
  write_raw(file(), "{broken");
  captured_stderr([] { EXPECT_EQ(settings::settings_tool_path("adb_path"), std::nullopt); });
}

TEST_F(Settings, SetLaterWritesOnceAfterQuiet) {
  const auto start = std::chrono::steady_clock::now();
  for (int size = 13; size <= 17; ++size) {
    settings::set_later("term_font_size", size);
    if (size < 17) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto last_call = std::chrono::steady_clock::now();
  EXPECT_FALSE(QFileInfo::exists(file())) << "nothing is written during the burst";
  ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(file()); }, std::chrono::seconds(3)));
  const auto written_at = std::chrono::steady_clock::now();
  // The calls spread over about 200 ms, so a delay counted from the first one would end that much
  // earlier.
  EXPECT_GE(written_at - last_call, std::chrono::milliseconds(550)) << "the delay restarts with every call";
  EXPECT_LT(written_at - start, std::chrono::milliseconds(2000));
  EXPECT_EQ(read_json(file())["term_font_size"], 17);
  // No second write follows.
  const auto first_id = file_id(file());
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(file_id(file()), first_id);
}

TEST_F(Settings, FlushPendingWritesAtOnce) {
  // With a delay of 30 s the timer does not fire during the test, so the write comes from
  // flush_pending(). Two keys set apart are both kept until then.
  settings::set_later("theme", "light", 30.0);
  settings::set_later("term_font", "Hack", 30.0);
  EXPECT_FALSE(QFileInfo::exists(file()));
  settings::flush_pending();
  const Json j = read_json(file());
  EXPECT_EQ(j["theme"], "light");
  EXPECT_EQ(j["term_font"], "Hack");
  // Nothing pending any more: a second flush writes nothing.
  std::remove(QFile::encodeName(file()).constData());
  settings::flush_pending();
  EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(Settings, PendingChangesAreWrittenAtNormalExit) {
  const pid_t child = state_test::spawn_child("later_then_exit", home_);
  ASSERT_GT(child, 0);
  EXPECT_EQ(state_test::wait_child(child), 0);
  EXPECT_EQ(read_json(file())["theme"], "light");
}

TEST_F(Settings, FailedDebouncedWriteWarns) {
  QDir().mkpath(file());  // a folder where the file should be: the replace fails
  settings::set_later("theme", "light", 30.0);
  // A delayed write has no caller waiting for its result, so the failure becomes a warning; set()
  // in the next test throws.
  const std::string err = captured_stderr([] { settings::flush_pending(); });
  EXPECT_THAT(err, HasSubstr("Velmora could not save settings: "));
}

TEST_F(Settings, FailedWriteRaisesAndLeavesNoTemporaryFile) {
  settings::set("theme", "light");
  std::remove(QFile::encodeName(file()).constData());
  // A folder with something in it stands where the file belongs, so the new content cannot be put
  // in its place and the write has to clean up after itself.
  QDir().mkpath(file() + "/blocker");
  EXPECT_THROW(settings::set("theme", "blue"), std::system_error);
  // Temporary names begin with a dot, so without QDir::Hidden the list would be empty whatever was
  // left.
  const QStringList leftovers = QDir(state_dir()).entryList({".velmora-*"}, QDir::Files | QDir::Hidden);
  EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(", ").toStdString();
  EXPECT_THROW(settings::atomic_write_json(file(), Json::object()), std::system_error);
}

TEST_F(Settings, NestedFileLockDoesNotWaitForItself) {
  settings::FileLock outer(settings::settings_file());
  EXPECT_TRUE(outer.holds_lock_file());
  const auto start = std::chrono::steady_clock::now();
  settings::set("theme", "light");
  // set() takes the same lock that outer holds. Waiting for itself would use up the limit of about
  // 5 s, so staying under 2 s shows that it did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(read_json(file())["theme"], "light");
  EXPECT_TRUE(QFileInfo::exists(file() + ".lock"));
}

TEST_F(Settings, LockHeldByAnotherProcessDelaysTheWriteAboutFiveSeconds) {
  QDir().mkpath(state_dir());
  const QString marker = home() + "/locked";
  // The child gets the path of the lock file and of a marker that tells when the lock is held;
  // timing must not start before that.
  const pid_t holder =
      state_test::spawn_child("hold_lock", home_, {(file() + ".lock").toStdString(), marker.toStdString()});
  ASSERT_GT(holder, 0);
  // From here on a failed ASSERT returns early, and the guard then ends the child, which would
  // otherwise go on holding the lock.
  state_test::ChildGuard guard(holder);
  ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  settings::set("theme", "light");
  const auto waited = std::chrono::steady_clock::now() - start;
  guard.kill();
  // The write goes ahead after about 5 s although the lock was not obtained: a stuck process
  // delays others but does not block them. The bounds leave 100 ms below and 2 s above for timing.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(7000));
  EXPECT_EQ(read_json(file())["theme"], "light");
}

// A process that takes the lock again the moment it lets it go must not
// keep another out until its time runs out, when its change would go ahead
// without the lock.
TEST_F(Settings, AWriterWaitsItsTurnBesideOneThatRelocksAtOnce) {
  QDir().mkpath(state_dir());
  const QString marker = home() + "/locked";
  const pid_t burst = state_test::spawn_child("lock_burst", home_, {marker.toStdString()});
  ASSERT_GT(burst, 0);
  state_test::ChildGuard guard(burst);
  ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(10)));
  // Its turn comes within one of the other's holds; the time limit here is
  // ten of them, shortened from the usual 5 s so that a waiter left to
  // chance (a lock that only frees for a moment) runs out of it.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    settings::FileLock lock(settings::settings_file(), 2.0);
    // A FileLock exists even when its time ran out, so this call tells a lock gained from a wait
    // that failed. The lock is let go at the end of the round, and the next one queues anew.
    EXPECT_TRUE(lock.holds_lock_file());
  }
}

// The time limit bounds a holder that keeps the lock without writing, not a
// queue of writers: while the data file keeps changing, a waiter goes on
// waiting past its limit, then writes under the lock.
TEST_F(Settings, AWaiterOutlastsItsLimitWhileTheFileKeepsChanging) {
  QDir().mkpath(state_dir());
  const QString marker = home() + "/locked";
  const pid_t writer = state_test::spawn_child("hold_and_rewrite", home_, {marker.toStdString()});
  ASSERT_GT(writer, 0);
  state_test::ChildGuard guard(writer);
  ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(10)));
  {
    // A limit of 1 s against the other's 3 s of writes.
    settings::FileLock lock(settings::settings_file(), 1.0);
    EXPECT_TRUE(lock.holds_lock_file());
    // 29 is the last value the other process writes. A smaller number would mean that this lock
    // was granted while the other was still at work.
    EXPECT_EQ(read_json(file())["relay"], 29) << "the lock came before the other let it go";
  }
  // The block has ended, so the lock is free by now. wait() also clears the guard's pid, so the
  // destructor does not kill a process that is gone.
  EXPECT_EQ(guard.wait(), 0);
}

TEST_F(Settings, ThreadsWritingAtOnceLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        // A set() reads, changes and writes the whole file. Two threads doing this side by side
        // would drop each other's keys, so finding all 4 times 25 keys shows that they took turns.
        settings::set(QStringLiteral("t%1_k%2").arg(t).arg(i), i);
        settings::get("theme");
      }
    });
  for (auto& th : threads) th.join();
  const Json j = read_json(file());
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) EXPECT_EQ(j["t" + std::to_string(t) + "_k" + std::to_string(i)], i);
}

TEST_F(Settings, LockFileThatCannotBeOpenedIsSkippedAtOnce) {
  QDir().mkpath(file() + ".lock");  // a folder: cannot be opened for appending
  const auto start = std::chrono::steady_clock::now();
  settings::set("theme", "light");
  // Waiting does not help with a lock file that cannot be opened, so the usual 5 s are not spent;
  // the write goes on without the lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(read_json(file())["theme"], "light");
}

TEST_F(Settings, EightProcessesWritingAtOnceLoseNothing) {
  std::vector<pid_t> children;
  for (int p = 0; p < 8; ++p) children.push_back(state_test::spawn_child("writer", home_, {std::to_string(p)}));
  for (pid_t c : children) {
    ASSERT_GT(c, 0);
    EXPECT_EQ(state_test::wait_child(c), 0);
  }
  const Json j = read_json(file());  // throws if the file does not parse
  // Eight writers with 50 keys each make 400, added to the 36 of the schema. The exact size also
  // rules out stray keys.
  EXPECT_EQ(j.size(), 36u + 400u);
  for (int p = 0; p < 8; ++p)
    for (int i = 0; i < 50; ++i) {
      const std::string key = "p" + std::to_string(p) + "_k" + std::to_string(i);
      // j is const, so operator[] cannot add a missing key and must not be used on one; the ASSERT
      // has to come first.
      ASSERT_TRUE(j.contains(key)) << key;
      EXPECT_EQ(j[key], i);
    }
}

TEST_F(Settings, ProcessKilledDuringSaveLeavesAWholeFile) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const pid_t hog = state_test::spawn_child("hog", home_);
    ASSERT_GT(hog, 0);
    state_test::ChildGuard guard(hog);
    ASSERT_TRUE(wait_for([&] { return QFileInfo::exists(file()); }, std::chrono::seconds(10)));
    // The kill comes after 20, 57, 94, 131 and 168 ms in the five rounds, to hit different moments
    // of the child's writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    guard.kill();
    const Json j = read_json(file());
    ASSERT_TRUE(j.is_object());
    ASSERT_EQ(j["big"].size(), 2000u);
    EXPECT_EQ(j["big"][0], j["big"][1999]) << "one write's content, not a mixture";
  }
}

TEST_F(Settings, PasswordsLiveOnlyInTheCredentialStore) {
  auto memory = std::make_shared<credentials::MemoryCredentialStore>();
  credentials::set_store(memory);
  settings::set_deploy_password("Deploy-S3cret-1");
  settings::set_webcam_remote_password("Webcam-S3cret-2");
  EXPECT_EQ(settings::deploy_password(), "Deploy-S3cret-1");
  EXPECT_EQ(settings::webcam_remote_password(), "Webcam-S3cret-2");
  EXPECT_EQ(memory->read("velmora-deploy", "::default"), "Deploy-S3cret-1");
  EXPECT_EQ(memory->read("velmora-webcam", "::remote-default"), "Webcam-S3cret-2");
  settings::set_deploy_password("");
  EXPECT_EQ(settings::deploy_password(), "");
  // Setting an empty password deletes the entry instead of storing empty text: of the two entries
  // the webcam one is left.
  EXPECT_EQ(memory->size(), 1);
  credentials::set_store(nullptr);
}

TEST_F(Settings, WithoutACredentialServiceReadsAreEmptyAndNothingReachesAFile) {
  // The real store, with no credential service running in the test
  // environment: storing must do nothing, never fall back to a file.
  credentials::set_store(std::make_shared<credentials::KeychainCredentialStore>(5000));
  // An ordinary setting is written so that there is a file to search; the count at the end fails
  // if the walk found none.
  settings::set("deploy_user", "admin");
  settings::set_deploy_password("Never-In-A-File-77");
  settings::set_webcam_remote_password("Never-In-A-File-78");
  const QString read_back = settings::deploy_password();
  EXPECT_TRUE(read_back.isEmpty() || read_back == "Never-In-A-File-77");
  // The state folder begins with a dot, so the walk needs QDir::Hidden to get into it.
  QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    const QString path = it.next();
    ++files;
    const QByteArray content = read_raw(path);
    EXPECT_FALSE(content.contains("Never-In-A-File")) << path.toStdString();
  }
  EXPECT_GE(files, 1) << "the settings file itself was written";
  credentials::set_store(nullptr);
}

TEST_F(Settings, PasswordsRoundTripThroughASecretService) {
  // A private D-Bus session with its own unlocked keyring below the test
  // HOME; both end with the child.
  if (!QFileInfo::exists("/usr/bin/dbus-run-session") || !QFileInfo::exists("/usr/bin/gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  // dbus-run-session starts the shell, which unlocks the keyring and then runs its arguments. The
  // word keyring fills $0, so that the path of this binary, added after these words, becomes the
  // first of $@. exec puts the binary in the shell's place, so its exit status is the one that
  // comes back.
  const std::vector<std::string> wrapper = {
      "/usr/bin/dbus-run-session",
      "--",
      "/bin/sh",
      "-c",
      "printf 'keyring-pw' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; exec \"$@\"",
      "keyring"};
  const pid_t child = state_test::spawn_child_via(wrapper, "keyring_roundtrip", home_);
  ASSERT_GT(child, 0);
  EXPECT_EQ(state_test::wait_child(child), 0);
  EXPECT_EQ(read_json(file())["deploy_user"], "admin");
  QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    EXPECT_FALSE(read_raw(path).contains("Round-Trip-")) << path.toStdString();
  }
}

// One typo must not cost the user the whole file: the first write keeps it
// beside as settings.json.invalid (replacing an older one) and says so once.
TEST_F(Settings, AnUnreadableFileIsKeptBesideBeforeItIsReplaced) {
  const QString kept = file() + ".invalid";
  write_raw(kept, "an older copy");
  const QByteArray typo = "{\"theme\": \"light\",, \"term_font_size\": 14}";
  const struct {
    const char* why;
    QByteArray bytes;
  } cases[] = {{"not JSON", typo}, {"not an object", "[\"theme\"]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    write_raw(file(), c.bytes);
    const std::string first = captured_stderr([] { settings::set("term_font", "Mono"); });
    EXPECT_THAT(first, HasSubstr("Velmora kept the unreadable settings file as " + kept.toStdString()));
    EXPECT_EQ(read_raw(kept), c.bytes);
    EXPECT_EQ(read_json(file())["term_font"], "Mono");

    // The file is sound again: the next write keeps nothing and says nothing.
    const std::string second = captured_stderr([] { settings::set("term_font", "Fira"); });
    EXPECT_THAT(second, testing::Not(HasSubstr("kept")));
    // Keeping the sound file on the second write would overwrite the user's original, so the kept
    // bytes have to be those from before the first.
    EXPECT_EQ(read_raw(kept), c.bytes);
  }
}

// A settings file that is a symbolic link (to a synced folder, say) is
// written where it points; the link stays a link.
TEST_F(Settings, ASymbolicLinkIsWrittenAtItsTarget) {
  QDir().mkpath(state_dir());
  QDir().mkpath(home() + "/synced");
  const QString target = home() + "/synced/velmora-settings.json";
  write_raw(target, "{\"theme\": \"light\"}");
  // A relative link counts from the folder it lies in, .velmora, and not from the working
  // directory, so the writer has to resolve it from there.
  ASSERT_EQ(::symlink("../synced/velmora-settings.json", QFile::encodeName(file()).constData()), 0);

  settings::set("term_font", "Mono");
  EXPECT_TRUE(QFileInfo(file()).isSymLink());
  EXPECT_EQ(read_json(target)["term_font"], "Mono");
  EXPECT_EQ(read_json(target)["theme"], "light");
  EXPECT_EQ(settings::get_text("term_font"), "Mono");

  // A link whose target does not exist yet gets its target made.
  const QString dangling = home() + "/synced/later.json";
  ASSERT_TRUE(QFile::remove(file()));
  ASSERT_EQ(::symlink(QFile::encodeName(dangling).constData(), QFile::encodeName(file()).constData()), 0);
  // A check for existence follows a link and says no for this one, so the writer must look at the
  // link itself, or it would put a plain file in its place.
  settings::set("term_font", "Fira");
  EXPECT_TRUE(QFileInfo(file()).isSymLink());
  EXPECT_EQ(read_json(dangling)["term_font"], "Fira");
}
