// The built `velmora` program updating itself: `self-update --check` against
// a package index on the loopback HTTP server, `self-update` with stand-in
// installers (the installer-command setting), the fresh report's tool refresh
// against the loopback tool repository, and the restart at process exit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "support/toolsdl_fixtures.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kIndexPath = "/pypi/velmora/json";

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

HttpRoute index_route(const std::string& version) {
  HttpRoute r;
  r.body = R"({"info": {"name": "velmora", "version": ")" + version + R"("}, "urls": []})";
  return r;
}

// A fresh HOME whose settings point the package index and the tool hosts at
// the loopback server; `installer` words become the installer command.
class SelfUpdate : public ToolCacheTest {
 protected:
  void write_settings(const std::string& index_url, const std::vector<std::string>& installer = {}) {
    util::Json s = util::Json::object();
    s["tools_repository_url"] = server->url();
    s["scrcpy_release_url"] = server->url();
    s["update_index_url"] = index_url;
    if (!installer.empty()) s["update_installer_command"] = installer;
    write_file(QString::fromStdString(home + "/.velmora/settings.json"), util::json_pretty(s));
  }

  // A stand-in installer: /bin/sh running `body`.
  std::vector<std::string> installer(const std::string& body) {
    const std::string path = make_temp_dir("installer") + "/install.sh";
    write_file(QString::fromStdString(path), "#!/bin/sh\n" + body);
    return {"/bin/sh", path};
  }

  Outcome velmora(std::vector<std::string> words) {
    platform::ProcessOptions options;
    options.argv = {VELMORA_BIN};
    options.argv.insert(options.argv.end(), words.begin(), words.end());
    options.env_set = {{"HOME", home}, {"VELMORA_AUTO_FETCH", "0"}};
    platform::RunOptions r;
    r.timeout = 60s;
    const auto res = platform::run(options, r);
    return {res.exit_code, text(res.out), text(res.err)};
  }

  std::string managed() const { return home + "/.velmora/tools/platform-tools/adb"; }
};

// ---------------------------------------------------------------- --check

TEST_F(SelfUpdate, CheckSaysWhetherANewerVersionExists) {
  struct Row {
    const char* name;
    std::optional<std::string> published;  // nothing: the index cannot be reached
    std::string line;
    std::string json;
    int code;
  };
  const std::vector<Row> rows = {
      {"newer", "2.10.0", "Velmora 2.10.0 is available (installed: 2.2.2). Run: velmora self-update\n",
       R"({"current": "2.2.2", "latest": "2.10.0", "update_available": true})", 0},
      {"same", "2.2.2", "Velmora 2.2.2 is the latest version.\n",
       R"({"current": "2.2.2", "latest": "2.2.2", "update_available": false})", 0},
      {"older", "2.1.9", "Velmora 2.2.2 is the latest version.\n",
       R"({"current": "2.2.2", "latest": "2.1.9", "update_available": false})", 0},
      {"unreachable", std::nullopt,
       "Velmora 2.2.2 \xe2\x80\x94 couldn't reach 127.0.0.1 to check for a newer version.\n",
       R"({"current": "2.2.2", "latest": null, "update_available": false})", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.published) {
      server->set_route(kIndexPath, index_route(*row.published));
      write_settings(server->url(kIndexPath));
    } else {
      // Nothing listens on this port.
      write_settings("http://127.0.0.1:" + std::to_string(free_port()) + kIndexPath);
    }
    const Outcome plain = velmora({"self-update", "--check"});
    EXPECT_EQ(plain.code, row.code) << plain.err;
    EXPECT_EQ(plain.out, row.line);
    const Outcome json = velmora({"--json", "self-update", "--check"});
    EXPECT_EQ(json.code, row.code) << json.err;
    EXPECT_EQ(json.out, row.json + "\n");
  }
  // Every request the index saw carried the program's User-Agent.
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) EXPECT_EQ(r.header("user-agent"), "Velmora");
}

// ---------------------------------------------------------------- the upgrade

TEST_F(SelfUpdate, SuccessfulInstallerThenTheFreshReportRefreshesTheTools) {
  server->set_route(kIndexPath, index_route("2.3.0"));
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-refreshed"), "linux", "sha1", "35.0.2");
  const std::string ran = home + "/installer-ran";
  write_settings(server->url(kIndexPath), installer("echo \"$@\" > '" + ran + "'\necho 'Setting up velmora'\n"));

  const Outcome o = velmora({"self-update"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::exists(ran));
  // The report's tool step downloaded the missing adb (verified) and read its version.
  EXPECT_EQ(o.out, "Updated to Velmora 2.2.2  (adb 35.0.2)\n");
  EXPECT_EQ(server->count(archive_path("linux")), 1u);
  EXPECT_EQ(read_file(QString::fromStdString(managed())), fake_adb_script("35.0.2-refreshed"));
  const std::string progress =
      "Upgrading Velmora from 127.0.0.1 with the package installer (/bin/sh)\xe2\x80\xa6\n"
      "Updating adb + scrcpy\xe2\x80\xa6\n"
      "Velmora upgraded to 2.2.2.\n";
  EXPECT_TRUE(contains(o.err, progress)) << o.err;
  EXPECT_FALSE(contains(o.err, "already the latest")) << o.err;
}

TEST_F(SelfUpdate, NothingNewerStillRunsTheInstallerAndReportsToolErrors) {
  server->set_route(kIndexPath, index_route("2.2.2"));
  // The tool repository answers nothing: the refresh fails, the upgrade stands.
  const std::string ran = home + "/installer-ran";
  write_settings(server->url(kIndexPath), installer("touch '" + ran + "'\n"));
  const Outcome o = velmora({"self-update"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(fs::exists(ran));
  EXPECT_TRUE(contains(o.err, "Velmora 2.2.2 is already the latest; refreshing adb/scrcpy\xe2\x80\xa6\n")) << o.err;
  EXPECT_TRUE(contains(o.err, "Velmora upgraded to 2.2.2.\n[WARNING] adb update failed: ")) << o.err;
  EXPECT_EQ(o.out.rfind("Updated to Velmora 2.2.2", 0), 0u) << o.out;
  EXPECT_FALSE(fs::exists(managed()));
}

TEST_F(SelfUpdate, FailingInstallerGivesTheLastCharactersOfItsOutput) {
  server->set_route(kIndexPath, index_route("2.3.0"));
  // 900 characters on standard output only: 300 "a", then 600 "b"... the
  // error keeps the last 600, so every "a" is cut off.
  write_settings(server->url(kIndexPath),
                 installer("head -c 300 /dev/zero | tr '\\0' a\nhead -c 599 /dev/zero | tr '\\0' b\necho c\nexit 1\n"));
  const Outcome o = velmora({"self-update"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(contains(o.err, "\nUpdate failed: " + std::string(599, 'b') + "c\n")) << o.err;
  EXPECT_FALSE(contains(o.err, "aaaa")) << o.err;
  EXPECT_FALSE(contains(o.err, "upgraded")) << o.err;
  EXPECT_EQ(server->count(archive_path("linux")), 0u);
}

// ---------------------------------------------------------------- restart at exit

// Waits until `path` has at least `n` lines (or the time is up).
std::vector<std::string> await_lines(const std::string& path, std::size_t n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> lines = lines_of(path);
  while (lines.size() < n && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
    lines = lines_of(path);
  }
  return lines;
}

int run_relaunch_helper(const std::string& mode, const std::string& file) {
  platform::ProcessOptions options;
  options.argv = {RELAUNCH_AT_EXIT, mode, file};
  platform::RunOptions r;
  r.timeout = 20s;
  return platform::run(options, r).exit_code;
}

TEST(RelaunchAtExit, ScheduledTwiceStartsOneProcessAtExit) {
  const std::string file = make_temp_dir("relaunch") + "/starts";
  ASSERT_EQ(run_relaunch_helper("twice", file), 0);
  EXPECT_EQ(await_lines(file, 1, 10s), std::vector<std::string>{"started"});
  // A second start would have come from the same exit hook, right after the
  // first: give it a moment to show.
  EXPECT_EQ(await_lines(file, 2, 500ms), std::vector<std::string>{"started"});
}

TEST(RelaunchAtExit, CancelledStartsNothing) {
  const std::string file = make_temp_dir("relaunch") + "/starts";
  ASSERT_EQ(run_relaunch_helper("cancel", file), 0);
  EXPECT_TRUE(await_lines(file, 1, 1s).empty());
}

}  // namespace
}  // namespace velmora::test
