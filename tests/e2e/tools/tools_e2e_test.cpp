// The built `velmora` program and its tool cache: `fetch-tools`,
// `upgrade-tools`, `doctor` and the one-time automatic download, all against
// the loopback HTTP server that the settings file names as the download host.
//
// The tests that need "no adb on this computer" run the program in a private
// mount namespace where Debian's platform-tools folder is covered by an empty
// one (root only; skipped elsewhere). The adb they provision is a stand-in
// script that logs its arguments and runs a copy of Debian's adb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "support/toolsdl_fixtures.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kDebianToolsDir = "/usr/lib/android-sdk/platform-tools";

struct ToolsOutcome {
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

// A fresh HOME (from the tool cache fixture) whose settings file points both
// download hosts at the loopback server; every run gets the private adb port.
class ToolsProgram : public ToolCacheTest {
 protected:
  void SetUp() override {
    ToolCacheTest::SetUp();
    adb_port = *platform::getenv("ANDROID_ADB_SERVER_PORT");
    util::Json settings = util::Json::object();
    settings["tools_repository_url"] = server->url();
    settings["scrcpy_release_url"] = server->url();
    write_file(QString::fromStdString(home + "/.velmora/settings.json"), util::json_pretty(settings));
  }

  void TearDown() override {
    // Anything these tests started on the private port goes away with it.
    if (const auto adb = platform::find_executable("adb")) {
      platform::ProcessOptions p;
      p.argv = {*adb, "-P", adb_port, "kill-server"};
      platform::RunOptions r;
      r.timeout = 10s;
      try {
        platform::run(p, r);
      } catch (...) {
      }
    }
    ToolCacheTest::TearDown();
  }

  ToolsOutcome run(std::vector<std::string> argv, const std::string& auto_fetch) {
    platform::ProcessOptions options;
    options.argv = std::move(argv);
    options.env_set = {{"HOME", home}, {"VELMORA_AUTO_FETCH", auto_fetch}, {"ANDROID_ADB_SERVER_PORT", adb_port}};
    platform::RunOptions r;
    r.timeout = 60s;
    const auto res = platform::run(options, r);
    return {res.exit_code, text(res.out), text(res.err)};
  }

  ToolsOutcome velmora(std::vector<std::string> words, const std::string& auto_fetch = "0") {
    words.insert(words.begin(), VELMORA_BIN);
    return run(std::move(words), auto_fetch);
  }

  // The same, where no adb can be found: Debian's platform-tools folder is
  // covered by an empty one for this process tree only.
  ToolsOutcome velmora_without_system_adb(std::vector<std::string> words, const std::string& auto_fetch = "0") {
    std::vector<std::string> argv = {"unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     "mount --bind \"$1\" \"$2\" || exit 97; shift 2; exec \"$@\"",
                                     "sh",
                                     make_temp_dir("empty"),
                                     kDebianToolsDir,
                                     VELMORA_BIN};
    argv.insert(argv.end(), words.begin(), words.end());
    return run(std::move(argv), auto_fetch);
  }

  // Skips the test where the system adb cannot be hidden.
  bool can_hide_system_adb() {
    if (::geteuid() != 0 || !platform::find_executable("unshare") || !fs::is_directory(kDebianToolsDir)) return false;
    const ToolsOutcome doctor = velmora_without_system_adb({"doctor"});
    return doctor.code == 1 && doctor.out.rfind("adb    : NOT FOUND\n", 0) == 0;
  }

  std::string tools() const { return home + "/.velmora/tools"; }
  std::string managed() const { return tools() + "/platform-tools/adb"; }
  std::size_t archive_requests() const { return server->count(archive_path("linux")); }

  // A platform-tools archive whose adb logs each call to `log` and runs a
  // copy of Debian's adb.
  std::string relaying_adb_zip(const std::string& log) {
    const std::string copy = make_temp_dir("debian-adb") + "/adb";
    fs::copy_file(fs::canonical(std::string(kDebianToolsDir) + "/adb"), copy);
    fs::permissions(copy, fs::perms::owner_all);
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\nexec '" + copy + "' \"$@\"\n";
    return make_zip({{"platform-tools/", ""}, {"platform-tools/adb", script, 0100755}});
  }

  std::string adb_port;
};

// ---------------------------------------------------------------- fetch-tools

TEST_F(ToolsProgram, FetchToolsInstallsTheVerifiedAdbAndDoctorShowsIt) {
  const std::string zip = platform_tools_zip("adb", "35.0.2-fetched");
  serve_platform_tools(zip);

  const ToolsOutcome first = velmora({"fetch-tools"});
  // adb came back, so the refused scrcpy does not fail the command.
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "adb    -> " + managed() + "\n");
  EXPECT_TRUE(contains(first.err, "Downloading into " + tools() + " \xe2\x80\xa6\n")) << first.err;
  EXPECT_TRUE(contains(first.err,
                       "scrcpy: Prebuilt scrcpy is downloaded only on Windows. On macOS use 'brew install scrcpy'; "
                       "on Linux use 'apt install scrcpy' (or your distro's package).\n"))
      << first.err;
  EXPECT_EQ(read_file(QString::fromStdString(managed())), fake_adb_script("35.0.2-fetched"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(managed())).isExecutable());
  EXPECT_EQ(archive_requests(), 1u);
  // The download went through a staging folder that is gone now.
  EXPECT_EQ(folder_entries(QString::fromStdString(tools())), (QStringList{"platform-tools"}));

  // The managed copy comes first in the tool search.
  const ToolsOutcome doctor = velmora({"doctor"});
  EXPECT_EQ(doctor.code, 0) << doctor.err;
  EXPECT_EQ(doctor.out.rfind("adb    : Android Debug Bridge version 1.0.41\n         " + managed() + "\n", 0), 0u)
      << doctor.out;

  // scrcpy alone: nothing came back, exit code 1, and no request for it.
  const std::size_t before = server->requests().size();
  const ToolsOutcome scrcpy = velmora({"fetch-tools", "--scrcpy-only"});
  EXPECT_EQ(scrcpy.code, 1);
  EXPECT_EQ(scrcpy.out, "");
  EXPECT_TRUE(contains(scrcpy.err, "scrcpy: Prebuilt scrcpy is downloaded only on Windows.")) << scrcpy.err;
  EXPECT_EQ(server->requests().size(), before);
}

TEST_F(ToolsProgram, ASecondFetchDownloadsNothingAndForceDownloadsAgain) {
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-one"));
  ASSERT_EQ(velmora({"fetch-tools", "--adb-only"}).code, 0);
  const std::size_t requests = server->requests().size();

  const ToolsOutcome again = velmora({"--json", "fetch-tools", "--adb-only"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(util::json_parse(again.out),
            util::Json({{"adb", managed()}, {"scrcpy", nullptr}, {"errors", util::Json::object()}}));
  EXPECT_EQ(server->requests().size(), requests);  // not even the manifest

  serve_platform_tools(platform_tools_zip("adb", "35.0.2-two"));
  const ToolsOutcome forced = velmora({"fetch-tools", "--adb-only", "--force"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(archive_requests(), 2u);
  EXPECT_EQ(read_file(QString::fromStdString(managed())), fake_adb_script("35.0.2-two"));
  EXPECT_EQ(read_file(QString::fromStdString(tools() + "/platform-tools.old/adb")), fake_adb_script("35.0.2-one"));
  // The replaced copy's adb was asked to stop its server before the swap.
  EXPECT_EQ(kill_calls(), std::vector<std::string>{"kill-server " + managed()});
}

// Every refused download is a clear error on standard error, exit code 1, and
// leaves the installed copy and the cache folder exactly as they were.
TEST_F(ToolsProgram, RefusedDownloadsLeaveTheInstalledAdbInPlace) {
  const std::string good = platform_tools_zip("adb", "35.0.2-good");
  serve_platform_tools(good);
  ASSERT_EQ(velmora({"fetch-tools", "--adb-only"}).code, 0);
  const std::string installed = read_file(QString::fromStdString(managed()));

  // Stored (uncompressed) entries of equal length give archives of equal
  // size, so that only the digest tells them apart.
  const auto stored_adb = [](const std::string& version) {
    return make_zip({{"platform-tools/", ""}, {"platform-tools/adb", fake_adb_script(version), 0100755, true}});
  };
  const std::string other = platform_tools_zip("adb", "35.0.2-other");
  struct Row {
    const char* name;
    std::string described;  // what the manifest describes (size and digest)
    std::string served;     // what the archive address sends; "" for `described`
    std::optional<std::size_t> announce;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"tampered", stored_adb("35.0.2-AAAA"), stored_adb("35.0.2-BBBB"), std::nullopt,
       "SHA1 mismatch for the platform-tools download"},
      {"truncated", other, other.substr(0, other.size() / 2), other.size(), "ended early"},
      {"escaping entry", make_zip({{"platform-tools/adb", fake_adb_script(), 0100755}, {"../evil", "x"}}), "",
       std::nullopt, "downloaded archive holds an unsafe entry"},
      {"no adb", make_zip({{"platform-tools/fastboot", "x", 0100755}}), "", std::nullopt,
       "platform-tools downloaded but adb was not found in the archive (unexpected layout)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve_platform_tools(row.described);
    if (!row.served.empty()) {
      HttpRoute r;
      r.body = row.served;
      r.announce_length = row.announce;
      server->set_route(archive_path("linux"), r);
    }
    const ToolsOutcome o = velmora({"fetch-tools", "--adb-only", "--force"});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(o.out, "");
    // The error starts a line of its own, also after a broken progress line.
    EXPECT_TRUE(contains(o.err, "\nadb: ")) << o.err;
    EXPECT_TRUE(contains(o.err, row.error)) << o.err;
    EXPECT_EQ(read_file(QString::fromStdString(managed())), installed);
    EXPECT_EQ(folder_entries(QString::fromStdString(tools())), (QStringList{"platform-tools"}));
    EXPECT_FALSE(fs::exists(home + "/evil"));
  }
}

TEST_F(ToolsProgram, ExplicitFetchInstallsAnUnverifiableArchiveOnlyWithAWarning) {
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-unsigned"), "linux", "");
  const ToolsOutcome o = velmora({"fetch-tools", "--adb-only"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(contains(o.err, "UNVERIFIED")) << o.err;
  EXPECT_EQ(read_file(QString::fromStdString(managed())), fake_adb_script("35.0.2-unsigned"));
}

// ---------------------------------------------------------------- upgrade-tools

TEST_F(ToolsProgram, UpgradeToolsReportsVersionsAndUpgradesOnlyWhatIsNewer) {
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-first"), "linux", "sha1", "35.0.2");
  ASSERT_EQ(velmora({"fetch-tools", "--adb-only"}).code, 0);
  const std::string scrcpy_line =
      "scrcpy : installed=?  latest=?  -> not downloadable on this OS (use your package manager)\n";

  const ToolsOutcome current = velmora({"upgrade-tools", "--check"});
  EXPECT_EQ(current.code, 0) << current.err;
  EXPECT_EQ(current.out, "adb    : installed=35.0.2  latest=35.0.2  -> up to date\n" + scrcpy_line);

  const ToolsOutcome nothing = velmora({"upgrade-tools"});
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_TRUE(contains(nothing.out, "\n\nEverything is current \xe2\x80\x94 nothing to download.\n")) << nothing.out;

  // A newer release is published.
  serve_platform_tools(platform_tools_zip("adb", "35.0.3-second"), "linux", "sha1", "35.0.3");
  const ToolsOutcome check = velmora({"--json", "upgrade-tools", "--check"});
  EXPECT_EQ(check.code, 0) << check.err;
  const util::Json checks = util::json_parse(check.out);
  EXPECT_EQ(checks["adb"], util::Json({{"installed", "35.0.2"},
                                       {"latest", "35.0.3"},
                                       {"upgrade", true},
                                       {"path", managed()},
                                       {"system", nullptr},
                                       {"supported", true}}));
  EXPECT_EQ(checks["scrcpy"]["supported"], false);
  EXPECT_EQ(archive_requests(), 1u);  // the first fetch only: a check downloads nothing

  const ToolsOutcome upgrade = velmora({"upgrade-tools"});
  EXPECT_EQ(upgrade.code, 0) << upgrade.err;
  EXPECT_EQ(upgrade.out, "adb    : installed=35.0.2  latest=35.0.3  -> UPDATE AVAILABLE\n" + scrcpy_line +
                             "updated adb -> " + managed() + "\n");
  EXPECT_TRUE(contains(upgrade.err,
                       "Updating adb 35.0.2\xe2\x86\x92"
                       "35.0.3 \xe2\x80\xa6\n"))
      << upgrade.err;
  EXPECT_EQ(read_file(QString::fromStdString(managed())), fake_adb_script("35.0.3-second"));
  EXPECT_EQ(archive_requests(), 2u);
}

TEST_F(ToolsProgram, UpgradeToolsWithTheRepositoryUnreachableSaysSoAndFails) {
  serve_platform_tools(platform_tools_zip());
  ASSERT_EQ(velmora({"fetch-tools", "--adb-only"}).code, 0);
  server->remove_route(kManifestPath);
  const ToolsOutcome o = velmora({"upgrade-tools"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out.rfind("adb    : installed=35.0.2  latest=?  -> unknown (couldn't check)\n", 0), 0u) << o.out;
  EXPECT_TRUE(
      contains(o.err, "Couldn't check adb for updates (network / rate limit) \xe2\x80\x94 try again in a while.\n"))
      << o.err;
  // --check only reports, and succeeds.
  EXPECT_EQ(velmora({"upgrade-tools", "--check"}).code, 0);
}

// ---------------------------------------------------------------- no adb at all

TEST_F(ToolsProgram, NoAdbAndAutomaticFetchOffFailsWithoutTouchingTheNetwork) {
  if (!can_hide_system_adb()) GTEST_SKIP() << "needs root and unshare to hide the system adb";
  serve_platform_tools(platform_tools_zip());
  const ToolsOutcome o = velmora_without_system_adb({"--adb-port", adb_port, "adb", "version"}, "0");
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "ERROR: adb was not found and Velmora could not install platform-tools\n");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(fs::exists(tools()));
}

TEST_F(ToolsProgram, NoAdbWithFetchingAllowedProvisionsOnceForSeveralCommands) {
  if (!can_hide_system_adb()) GTEST_SKIP() << "needs root and unshare to hide the system adb";
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-auto"));
  const std::string notice =
      "Downloading latest platform-tools (one-time; set VELMORA_AUTO_FETCH=0 to skip)\xe2\x80\xa6\n";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ToolsOutcome o = velmora_without_system_adb({"--adb-port", adb_port, "adb", "version"}, "1");
    EXPECT_EQ(o.code, 0) << o.err;
    // The command ran the managed adb.
    EXPECT_EQ(o.out, "Android Debug Bridge version 1.0.41\nVersion 35.0.2-auto\n");
    EXPECT_EQ(contains(o.err, notice), i == 0) << o.err;
  }
  EXPECT_EQ(archive_requests(), 1u);
  EXPECT_EQ(server->count(kManifestPath), 1u);
  EXPECT_EQ(read_file(QString::fromStdString(tools() + "/.stamp")), "2.2.2");
}

TEST_F(ToolsProgram, NoAdbAndAFailedDownloadNamesTheReason) {
  if (!can_hide_system_adb()) GTEST_SKIP() << "needs root and unshare to hide the system adb";
  serve_platform_tools(platform_tools_zip());
  server->remove_route(archive_path("linux"));
  const ToolsOutcome o = velmora_without_system_adb({"--adb-port", adb_port, "adb", "version"}, "1");
  EXPECT_EQ(o.code, 3);
  EXPECT_TRUE(contains(o.err,
                       "\nERROR: adb was not found and Velmora could not install platform-tools (adb: HTTP "
                       "Error 404: Not Found (" +
                           server->url(archive_path("linux")) + "))\n"))
      << o.err;
  EXPECT_FALSE(fs::exists(managed()));
  EXPECT_FALSE(fs::exists(tools() + "/.stamp"));
}

// A device command on a computer without adb: the provisioned adb starts the
// adb server (on the private port) and the handler connects through it.
TEST_F(ToolsProgram, JustProvisionedAdbStartsTheServerAndConnects) {
  if (!can_hide_system_adb()) GTEST_SKIP() << "needs root and unshare to hide the system adb";
  const std::string why = SimFixture::sandbox_support();
  if (!why.empty()) GTEST_SKIP() << "the simulated device cannot run here: " << why;
  SimFixture sim;  // its own server on its own port; the device accepts a second one
  SimDevice& device = sim.start_device("phone");

  const std::string log = home + "/relay.log";
  serve_platform_tools(relaying_adb_zip(log));
  // `ip` connects first: the local server, then the network target.
  const ToolsOutcome ip = velmora_without_system_adb({"--adb-port", adb_port, "-s", device.serial(), "ip"}, "1");
  EXPECT_EQ(archive_requests(), 1u);
  const std::vector<std::string> calls = lines_of(log);
  ASSERT_FALSE(calls.empty()) << ip.err;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-P " + adb_port + " start-server"), 1) << ip.err;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "-P " + adb_port + " connect " + device.serial()), calls.end())
      << ip.err;

  // The server on the private port is the one that adb started, and it holds the device.
  platform::ProcessOptions p;
  p.argv = {*platform::find_executable("adb"), "-P", adb_port, "devices"};
  platform::RunOptions r;
  r.timeout = 10s;
  const std::string listed = text(platform::run(p, r).out);
  EXPECT_TRUE(contains(listed, device.serial() + "\tdevice")) << listed;
  EXPECT_EQ(ip.code, 0) << ip.out << ip.err;
}

}  // namespace
}  // namespace velmora::test
