// Self-update: version comparison, the index lookup and its daily cache
// against a loopback index, the installer's failure text, the report line,
// and the restart at process exit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "http_test_server.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"
#include "velmora/tools/update.h"
#include "velmora/toolsdl/http.h"
#include "velmora/util/json.h"

namespace update = velmora::update;
namespace settings = velmora::settings;
namespace platform = velmora::platform;
using velmora::util::Json;
using namespace std::chrono_literals;

namespace {

// Seconds since the epoch with a fraction, the same unit as the ts value in the cache file, so
// both can be compared and offset directly.
double now_s() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A missing or unreadable file gives an empty string, the same as an empty file; callers that care
// check for existence separately.
std::string read_all(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// Creates the parent folder first, as the cache folder may not exist yet. The function returns
// void because the fatal check inside it needs that.
void write_file(const QString& path, const std::string& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QByteArray::fromStdString(text));
}

// Inserts the version without escaping, so it has to be free of quotes and backslashes.
std::string cache_text(double ts, const std::string& latest) {
  return "{\"ts\": " + std::to_string(ts) + ", \"latest\": \"" + latest + "\"}";
}

// Gives each test its own index server and starts it without a cache file. The lookup reads its
// address from the settings, so pointing that setting at the server is all it takes to redirect
// it.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velmora::toolsdl::set_loopback_only_for_tests(true);
    settings::set(QStringLiteral("update_index_url"), Json(server.url("/velmora/json")));
    QFile::remove(update::check_cache_path());
  }
  void TearDown() override { QFile::remove(update::check_cache_path()); }
  // Calling it again replaces the reply. The empty releases object is there to show that the
  // version is taken from info.
  void publish(const std::string& version) {
    velmora::test::HttpRoute route;
    route.body = "{\"info\": {\"version\": \"" + version + "\"}, \"releases\": {}}";
    server.set_route("/velmora/json", route);
  }
  velmora::test::HttpTestServer server;
};

}  // namespace

TEST(IsNewer, ComparesVersionsNumerically) {
  struct Case {
    std::optional<QString> latest;
    QString current;
    bool newer;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("2.10.0"), QStringLiteral("2.9.9"), true},
      {QStringLiteral("2.2.2"), QStringLiteral("2.2.2"), false},
      {QStringLiteral("2.2.1"), QStringLiteral("2.2.2"), false},
      {QStringLiteral("3"), QStringLiteral("2.9.9"), true},
      {QStringLiteral("2.2.2.1"), QStringLiteral("2.2.2"), true},
      {QStringLiteral("0.1"), QStringLiteral("0"), true},
      {QStringLiteral(""), QStringLiteral("0"), false},
      {std::nullopt, QStringLiteral("0"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::is_newer(c.latest, c.current), c.newer)
        << (c.latest ? c.latest->toStdString() : "<none>") << " vs " << c.current.toStdString();
  }
  // The running version by default.
  EXPECT_TRUE(update::is_newer(QStringLiteral("999.0")));
  EXPECT_FALSE(update::is_newer(update::current_version()));
}

TEST_F(IndexTest, LooksUpInfoVersionWithTheProgramsUserAgent) {
  publish("9.1.0");
  EXPECT_EQ(update::index_latest(), QStringLiteral("9.1.0"));
  ASSERT_EQ(server.requests().size(), 1u);
  // Capitalised, unlike the "velmora" that the tool downloads send; the comparison is exact.
  EXPECT_EQ(server.requests()[0].header("user-agent"), "Velmora");
  EXPECT_EQ(update::check(), QStringLiteral("9.1.0"));
}

TEST_F(IndexTest, BadRepliesGiveNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // The last row carries a perfectly good body, so it is the status that has to disqualify it. In
  // the others the status is fine and the content is at fault.
  const std::vector<Case> cases = {
      {"no info", 200, "{\"releases\": {}}"},
      {"info without version", 200, "{\"info\": {}}"},
      {"empty version", 200, "{\"info\": {\"version\": \"\"}}"},
      {"not json", 200, "<html>busy</html>"},
      {"server error", 503, "{\"info\": {\"version\": \"9.0\"}}"},
  };
  for (const auto& c : cases) {
    velmora::test::HttpRoute route;
    route.status = c.status;
    route.body = c.body;
    server.set_route("/velmora/json", route);
    EXPECT_EQ(update::index_latest(), std::nullopt) << c.name;
    EXPECT_EQ(update::check_cached(), std::nullopt) << c.name;
    // Were a failure written to the cache, a short outage would hide updates until the entry
    // expired.
    EXPECT_FALSE(QFile::exists(update::check_cache_path())) << c.name << ": no cache write";
  }
}

TEST_F(IndexTest, NoIndexAddressMeansNoLookup) {
  settings::set(QStringLiteral("update_index_url"), Json(nullptr));
  // A valid reply is waiting at the server, so an empty result can only come from not asking,
  // which the request count confirms.
  publish("9.1.0");
  EXPECT_EQ(update::index_latest(), std::nullopt);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(IndexTest, CheckCacheCases) {
  struct Case {
    const char* name;
    // Content of the cache file before the call; nothing means that there is no file.
    std::optional<std::string> cache;  // file content before the call
    bool index_up;
    std::optional<QString> expected;
    std::size_t requests;
    std::optional<std::string> cached_latest;  // the file afterwards; nothing: no file
    bool rewritten;                            // the time stamp is now
  };
  const double now = now_s();
  // An hour-old entry is used without a request, a 25-hour-old one is past the daily limit. A
  // stamp in the future counts as stale too, or a wrong clock could block lookups for long. A
  // cached version equal to the running one gives no result and no request. With the index down,
  // an old entry is neither returned nor overwritten.
  const std::vector<Case> cases = {
      {"fresh cache naming a newer version", cache_text(now - 3600, "9.5.0"), true, QStringLiteral("9.5.0"), 0, "9.5.0",
       false},
      {"fresh cache after the upgrade", cache_text(now - 3600, update::current_version().toStdString()), true,
       std::nullopt, 0, update::current_version().toStdString(), false},
      {"cache 25 hours old", cache_text(now - 25 * 3600, "9.5.0"), true, QStringLiteral("9.1.0"), 1, "9.1.0", true},
      {"invalid json", std::string("{not json"), true, QStringLiteral("9.1.0"), 1, "9.1.0", true},
      {"no time stamp", std::string("{\"latest\": \"9.5.0\"}"), true, QStringLiteral("9.1.0"), 1, "9.1.0", true},
      {"time stamp in the future", cache_text(now + 3600, "9.5.0"), true, QStringLiteral("9.1.0"), 1, "9.1.0", true},
      {"no cache, index unreachable", std::nullopt, false, std::nullopt, 1, std::nullopt, false},
      {"old cache, index unreachable", cache_text(now - 25 * 3600, "9.5.0"), false, std::nullopt, 1, "9.5.0", false},
  };
  const QString path = update::check_cache_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so the file left by the previous one must go before this one's
    // content is written.
    QFile::remove(path);
    if (c.cache) write_file(path, *c.cache);
    if (c.index_up) {
      publish("9.1.0");
    } else {
      server.remove_route("/velmora/json");  // 404
    }
    // Cleared for each case, so that the count below covers this call alone.
    server.clear_log();
    EXPECT_EQ(update::check_cached(), c.expected);
    EXPECT_EQ(server.requests().size(), c.requests);
    const std::string after = read_all(path);
    if (!c.cached_latest) {
      EXPECT_FALSE(QFile::exists(path));
      continue;
    }
    // Parsing without exceptions turns broken text into a value that is not an object, so the next
    // check reports it along with the text.
    const Json doc = Json::parse(after, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << after;
    EXPECT_EQ(doc.value("latest", std::string()), *c.cached_latest);
    if (c.rewritten) {
      // One line, ts first, the standard separators.
      EXPECT_TRUE(std::regex_match(after, std::regex(R"(\{"ts": [0-9]+(\.[0-9]+)?, "latest": "[0-9.]+"\})"))) << after;
      EXPECT_NEAR(doc["ts"].get<double>(), now_s(), 60.0);
    } else if (c.cache) {
      // An entry that was not renewed must stay identical to the last byte, including its old time
      // stamp.
      EXPECT_EQ(after, *c.cache);
    }
  }
}

TEST_F(IndexTest, AFailedLookupIsRetriedOnTheNextCall) {
  server.remove_route("/velmora/json");
  EXPECT_EQ(update::check_cached(), std::nullopt);
  publish("9.1.0");
  EXPECT_EQ(update::check_cached(), QStringLiteral("9.1.0"));
  // The failed attempt and the successful one each reached the server, so the failure was not
  // remembered.
  EXPECT_EQ(server.requests().size(), 2u);
  // Now cached: no third request.
  EXPECT_EQ(update::check_cached(), QStringLiteral("9.1.0"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CheckCachePath, FollowsTheHomeFolderUnlessFixed) {
  EXPECT_EQ(
      update::check_cache_path(),
      QDir(QString::fromStdString(velmora::test::temp_home())).filePath(QStringLiteral(".velmora/update-check.json")));
  update::set_check_cache_path(QStringLiteral("/somewhere/check.json"));
  EXPECT_EQ(update::check_cache_path(), QStringLiteral("/somewhere/check.json"));
  // The fixed path would otherwise stay in force for the tests that follow, which expect the one
  // under the home folder.
  update::set_check_cache_path(std::nullopt);
}

TEST(ParseReport, ReadsTheFirstMarkerLine) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> version;
  };
  // The marker counts only at the very start of a line, and the first such line decides, even if
  // another follows. Lines may end in CR LF. Text behind the marker that is broken JSON, or JSON
  // but no object, is treated like a missing report.
  const std::vector<Case> cases = {
      {"warnings first", "WARNING: something\r\nnoise\nVELMORA-UPGRADE-JSON:{\"version\": \"3.0.0\"}\n", "3.0.0"},
      {"first of two", "VELMORA-UPGRADE-JSON:{\"version\": \"3.0.0\"}\nVELMORA-UPGRADE-JSON:{\"version\": \"4\"}",
       "3.0.0"},
      {"no marker", "{\"version\": \"3.0.0\"}\n", std::nullopt},
      {"marker not at line start", "x VELMORA-UPGRADE-JSON:{\"version\": \"3.0.0\"}\n", std::nullopt},
      {"unparsable", "VELMORA-UPGRADE-JSON:{\"version\": \n", std::nullopt},
      {"not an object", "VELMORA-UPGRADE-JSON:[1]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json r = update::parse_report(c.output);
    // Callers always get an object, empty on failure, so they can look up keys without testing the
    // type first.
    ASSERT_TRUE(r.is_object()) << c.name;
    if (c.version) {
      EXPECT_EQ(r.value("version", std::string()), *c.version) << c.name;
    } else {
      EXPECT_TRUE(r.empty()) << c.name;
    }
  }
}

TEST(Report, RecordsTheToolStep) {
  update::set_tool_refresh([](bool refresh) {
    update::ToolRefreshOutcome o;
    if (refresh) {
      // Given with scrcpy first while the report below lists adb first, so the report puts the
      // names in order itself.
      o.updated = {QStringLiteral("scrcpy"), QStringLiteral("adb")};
      o.errors = {{QStringLiteral("scrcpy"), QStringLiteral("checksum mismatch")}};
    }
    // Set whether or not a refresh is asked for; the scrcpy version is left unset and shows up as
    // null in the report.
    o.adb = QStringLiteral("35.0.2");
    return o;
  });
  const Json with = update::build_report(true);
  // Compares the full text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(with.dump(), "{\"version\":\"" + update::current_version().toStdString() +
                             "\",\"adb\":\"35.0.2\",\"scrcpy\":null,\"errors\":{\"scrcpy\":\"checksum mismatch\"},"
                             "\"updated\":[\"adb\",\"scrcpy\"]}");
  const Json without = update::build_report(false);
  // Without a refresh the key is absent, not an empty list, which keeps "nothing was tried" apart
  // from "nothing changed". The errors object is present in both cases.
  EXPECT_FALSE(without.contains("updated"));
  EXPECT_TRUE(without["errors"].empty());

  // A step that throws must not lose the report: the exception text is filed under "tools", as no
  // single tool can be blamed.
  update::set_tool_refresh([](bool) -> update::ToolRefreshOutcome { throw std::runtime_error("disk full"); });
  const Json failed = update::build_report(true);
  EXPECT_EQ(failed["errors"]["tools"], "disk full");
  EXPECT_FALSE(failed.contains("updated"));
  update::set_tool_refresh(nullptr);
}

namespace {

// A stand-in installer: a shell script with the given body.
void use_installer(const std::string& body) {
  const std::string dir = velmora::test::make_temp_dir("installer");
  const std::string script = dir + "/installer.sh";
  // The temporary stream is closed at the end of this statement, so the script is completely
  // written before anything runs it.
  std::ofstream(script) << body;
  // Started through sh, so the file needs no execute permission.
  settings::set(QStringLiteral("update_installer_command"), Json::array({"sh", script}));
}

}  // namespace

TEST(RunUpgrade, InstallerFailureText) {
  const std::string long_out(700, 'x');
  struct Case {
    const char* name;
    std::string script;
    QString expected;
  };
  // In the first row the output is 5 + 700 + 5 = 710 characters, of which the last 600 are kept:
  // 595 times x and "-tail". In the second, the trimmed error output is preferred to the progress
  // text. With no output at all, the exit code is the only thing left to report.
  const std::vector<Case> cases = {
      {"stdout only, tail of 600", "printf 'head-%s-tail\\n' '" + long_out + "'\nexit 1\n",
       QString::fromStdString(std::string(595, 'x') + "-tail")},
      {"error output wins", "echo progress\necho '  E: locked  ' >&2\nexit 100\n", QStringLiteral("E: locked")},
      {"silent", "exit 7\n", QStringLiteral("the package installer failed (exit code 7)")},
  };
  for (const auto& c : cases) {
    use_installer(c.script);
    std::vector<QString> lines;
    const auto r = update::run_upgrade([&](const QString& l) { lines.push_back(l); });
    EXPECT_FALSE(r.ok) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(*r.error, c.expected) << c.name;
    EXPECT_LE(r.error->size(), 600) << c.name;
    EXPECT_EQ(r.old_version, update::current_version());
    // A failed run names no new version, while the old one is still filled in.
    EXPECT_FALSE(r.new_version) << c.name;
    EXPECT_EQ(lines.size(), 1u) << c.name << ": only the start line";
  }
  settings::set(QStringLiteral("update_installer_command"), Json(nullptr));
}

TEST(RunUpgrade, MissingInstallerAndBadSettingFail) {
  // The program cannot be started at all, so there is no output to quote; the message has to name
  // the path for the user to find the mistake.
  settings::set(QStringLiteral("update_installer_command"), Json::array({"/nonexistent/installer"}));
  auto r = update::run_upgrade();
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->contains(QStringLiteral("/nonexistent/installer"))) << r.error->toStdString();

  // A single string is refused instead of being split or handed to a shell, so the second command
  // after the semicolon can never run.
  settings::set(QStringLiteral("update_installer_command"), Json("apt-get install velmora; rm -rf ~"));
  r = update::run_upgrade();
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->contains(QStringLiteral("list of words")));
  settings::set(QStringLiteral("update_installer_command"), Json(nullptr));
  // Null takes the setting away, and the built-in command applies again.
  EXPECT_EQ(update::upgrade_command(), update::default_upgrade_command());
}

namespace {

// A stand-in `apt-get` first on the search path: it writes its arguments, one
// run a line, to `log`, and runs `body` (with "$1" the subcommand).
class DefaultInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velmora::test::make_temp_dir("apt");
    log = dir + "/runs.log";
    // Saved before the variable is changed, because the new value is built from it and TearDown
    // puts it back.
    saved_path = platform::getenv("PATH");
    ::setenv("PATH", (dir + ":" + saved_path.value_or("/usr/bin:/bin")).c_str(), 1);
    // With no installer configured, the upgrade takes the built-in apt-get route, which these
    // tests are about.
    settings::set(QStringLiteral("update_installer_command"), Json(nullptr));
  }
  void TearDown() override {
    if (saved_path) ::setenv("PATH", saved_path->c_str(), 1);
    // The override holds for the whole process, so it is lifted after each test.
    update::set_superuser_for_tests(std::nullopt);
  }
  void fake_apt(const std::string& body) {
    const std::string path = dir + "/apt-get";
    // The arguments are logged before the body runs, so a run that ends in an error is recorded
    // too.
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << log << "'\n" << body;
    // Gives the owner execute permission; a file without it would be passed over in the path
    // search and the next apt-get found.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    // The real apt-get must never run here.
    ASSERT_EQ(platform::find_executable("apt-get").value_or(""), path);
  }
  std::string runs() const { return velmora::test::read_file(log); }
  std::string dir, log;
  std::optional<std::string> saved_path;
};

}  // namespace

// Without root, apt-get would fail on its lock file with a bare "are you
// root?"; the upgrade says what to run instead and runs nothing.
TEST_F(DefaultInstaller, WithoutRootSaysWhichCommandsToRun) {
  // What apt-get says to a user without root.
  fake_apt(
      "echo 'E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)' >&2\n"
      "exit 100\n");
  // Set explicitly, so the outcome is the same whether or not the tests themselves run as root.
  update::set_superuser_for_tests(false);
  std::vector<QString> lines;
  const auto r = update::run_upgrade([&](const QString& l) { lines.push_back(l); });
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->toStdString(),
            "Upgrading Velmora with apt-get needs root. Run: sudo apt-get update && "
            "sudo apt-get install --only-upgrade -y velmora");
  EXPECT_FALSE(r.new_version);
  // Not even the start line is reported, because the refusal comes before any step begins.
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(runs(), "") << "apt-get ran";
}

// apt-get upgrades to what its lists last saw: the lists are refreshed
// first, and a failed refresh stops the upgrade with apt's own words.
TEST_F(DefaultInstaller, RefreshesThePackageListsBeforeTheUpgrade) {
  update::set_superuser_for_tests(true);
  struct Case {
    const char* name;
    std::string body;
    std::string runs;
    QString error;
  };
  const std::vector<Case> cases = {
      // The upgrade step fails here only so that no report child starts.
      {"upgrade after the refresh", "[ \"$1\" = update ] && exit 0\necho 'E: stop after the upgrade' >&2\nexit 100\n",
       "update\ninstall --only-upgrade -y velmora\n", QStringLiteral("E: stop after the upgrade")},
      {"failed refresh", "echo 'E: The repository is not signed.' >&2\nexit 100\n", "update\n",
       QStringLiteral("E: The repository is not signed.")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log);
    fake_apt(c.body);
    std::vector<QString> lines;
    const auto r = update::run_upgrade([&](const QString& l) { lines.push_back(l); });
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error.value_or(QString()).toStdString(), c.error.toStdString()) << c.name;
    EXPECT_EQ(runs(), c.runs) << c.name;
    // One start line covers the whole upgrade, although up to two commands run beneath it.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_TRUE(lines[0].contains(QStringLiteral("(apt-get)"))) << lines[0].toStdString();
  }
}

namespace {

// The scheduled restart happens when a process exits, which a test cannot observe from inside
// itself. A separate helper therefore goes through the schedule and exits, and its file is read
// afterwards. Each line returned is one start; a file that was never created gives an empty list.
std::vector<std::string> run_helper(const std::string& mode) {
  const std::string file = velmora::test::make_temp_dir("relaunch") + "/starts.txt";
  platform::ProcessOptions options;
  options.argv = {RELAUNCH_HELPER, mode, file};
  platform::RunOptions run;
  run.timeout = 20s;
  const auto r = platform::run(options, run);
  // The helper's exit codes narrow down a failure: 2 is a wrong call, 3 a restart that could not
  // be scheduled, 4 one still scheduled after the cancel.
  EXPECT_EQ(r.exit_code, 0) << mode;
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(Relaunch, OneStartAtExitWhenScheduledTwice) {
  // The spawner of the helper writes synchronously while the process exits,
  // so the file is complete once the helper has ended.
  EXPECT_EQ(run_helper("twice"), std::vector<std::string>{"velmora-test-gui gui "});
}

TEST(Relaunch, NoStartAfterCancel) { EXPECT_TRUE(run_helper("cancel").empty()); }

TEST(Relaunch, StartsTheCommandDetachedNow) {
  const std::string marker = velmora::test::make_temp_dir("spawn") + "/started";
  // The marker path is passed as $0 and quoted in the script, so special characters in it cannot
  // change the command.
  update::set_relaunch_command(std::vector<std::string>{"sh", "-c", "echo started > \"$0\"", marker});
  EXPECT_TRUE(update::relaunch());
  // The call does not wait for the detached process, so the marker may appear a little later.
  // Checking every 10 ms ends the wait early, and the 10 second limit keeps a failed start from
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!QFile::exists(QString::fromStdString(marker)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(QFile::exists(QString::fromStdString(marker)));

  update::set_relaunch_command(std::vector<std::string>{"/nonexistent/velmora"});
  // A program that does not exist must be reported to the caller, not only fail unseen in the
  // detached process.
  EXPECT_FALSE(update::relaunch());
  // Back to the default, which is the running program's own path followed by "gui".
  update::set_relaunch_command(std::nullopt);
  const auto cmd = update::relaunch_command();
  ASSERT_EQ(cmd.size(), 2u);
  EXPECT_EQ(cmd[0], platform::executable_path());
  EXPECT_EQ(cmd[1], "gui");
}
