// Tool provisioning against the loopback repository: the one-time automatic
// download, explicit fetches, version checks and upgrades, and the handler's
// fetch of a missing adb.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "provision_fixture.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/platform/system.h"
#include "velmora/tools/provision.h"
#include "velmora/tools/tools.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace velmora::test {
namespace {

// Takes the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

using Provision = ProvisionTest;

TEST_F(Provision, AutoFetchSwitch) {
  struct Row {
    std::optional<std::string> value;
    bool on;
  };
  // The off words count in either case and with spaces around them. An empty value is off too,
  // while an unset variable is on, so the two must not be treated alike.
  for (const Row& r : std::vector<Row>{{std::nullopt, true},
                                       {"Off", false},
                                       {" 0 ", false},
                                       {"", false},
                                       {"FALSE", false},
                                       {"no", false},
                                       {"1", true},
                                       {"yes", true}}) {
    env("VELMORA_AUTO_FETCH", r.value);
    EXPECT_EQ(auto_fetch_enabled(), r.on) << r.value.value_or("<unset>");
  }
}

TEST_F(Provision, VersionTextParsing) {
  // The first line holds the version of the debug bridge protocol tool, 1.0.41, which is not the
  // one wanted. The result comes from the "Version" line, without the build number after the dash.
  // A text with the first line alone therefore gives nothing.
  EXPECT_EQ(provision::parse_adb_version_text(
                QStringLiteral("Android Debug Bridge version 1.0.41\nVersion 35.0.2-12147458\nInstalled as /x\n")),
            QStringLiteral("35.0.2"));
  EXPECT_EQ(provision::parse_adb_version_text(QStringLiteral("Android Debug Bridge version 1.0.41\n")), std::nullopt);
  EXPECT_EQ(provision::parse_scrcpy_version_text(QStringLiteral("scrcpy 2.4 <https://github.com/x>\n")),
            QStringLiteral("2.4"));
  EXPECT_EQ(provision::parse_scrcpy_version_text(QStringLiteral("scrcpy  3.1.2\n")), QStringLiteral("3.1.2"));
  // The decision: missing -> install, unknown latest -> undetermined, an
  // installed version above the published one is not a downgrade.
  EXPECT_EQ(provision::decide(std::nullopt, std::nullopt), std::optional<bool>(true));
  // Nothing, rather than false, keeps "cannot tell" apart from "no upgrade needed"; the upgrade
  // reports the two differently.
  EXPECT_EQ(provision::decide(QStringLiteral("35.0.2"), std::nullopt), std::nullopt);
  EXPECT_EQ(provision::decide(QStringLiteral("36.0.0"), QStringLiteral("35.0.2")), std::optional<bool>(false));
  EXPECT_EQ(provision::decide(QStringLiteral("35.0.2"), QStringLiteral("35.0.2")), std::optional<bool>(false));
  // The last zero counts: 35.0.10 is newer than 35.0.1 and not equal to it.
  EXPECT_EQ(provision::decide(QStringLiteral("35.0.1"), QStringLiteral("35.0.10")), std::optional<bool>(true));
}

TEST_F(Provision, EnsureInstallsOnceStampsAndThenSaysAlreadyEnsured) {
  // Puts the manifest and the archive on the loopback server, so the download below runs through
  // the real code.
  serve_platform_tools(platform_tools_zip());
  QStringList notices;
  std::vector<int> progress;
  EnsureOptions o;
  o.notify = [&](const QString& n) { notices << n; };
  o.on_progress = [&](int p) { progress.push_back(p); };
  const EnsureRecord first = ensure_tools(o);
  EXPECT_EQ(first.note, QStringLiteral("installed"));
  EXPECT_TRUE(first.errors.empty()) << first.to_json().dump();
  ASSERT_TRUE(first.adb);
  EXPECT_EQ(*first.adb, QDir(adb_dir()).filePath("adb"));
  EXPECT_EQ(first.scrcpy, std::nullopt);  // scrcpy is not downloaded off Windows
  EXPECT_EQ(notices, QStringList{QStringLiteral(
                         "Downloading latest platform-tools (one-time; set VELMORA_AUTO_FETCH=0 to skip)\u2026")});
  ASSERT_FALSE(progress.empty());
  // Progress has to finish at exactly 100, however many steps came before.
  EXPECT_EQ(progress.back(), 100);
  // The stamp holds the version of the program that did the provisioning, not that of the
  // installed adb.
  EXPECT_EQ(provision::read_stamp(), QStringLiteral("2.2.2"));
  EXPECT_EQ(first.to_json().dump(), util::Json({{"note", "installed"},
                                                {"adb", first.adb->toStdString()},
                                                {"scrcpy", nullptr},
                                                {"errors", util::Json::object()}})
                                        .dump());

  // Counts requests of every kind, so the second call may not even fetch the manifest.
  const std::size_t requests = server->requests().size();
  const EnsureRecord second = ensure_tools(o);
  EXPECT_EQ(second.note, QStringLiteral("already-ensured"));
  EXPECT_EQ(second.adb, first.adb);
  EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(Provision, DisabledTouchesNothingAndStaysDoneForTheProcess) {
  serve_platform_tools(platform_tools_zip());
  env("VELMORA_AUTO_FETCH", "off");
  // A disabled call uses up the one run per process as well. Switching the download back on
  // afterwards thus gives "already-ensured" and no download.
  EXPECT_EQ(ensure_tools().note, QStringLiteral("disabled"));
  env("VELMORA_AUTO_FETCH", "1");
  EXPECT_EQ(ensure_tools().note, QStringLiteral("already-ensured"));
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(managed_adb());
}

TEST_F(Provision, StampedAndUpToDateMakeNoRequest) {
  serve_platform_tools(platform_tools_zip());
  install_managed_adb("35.0.2");
  // The stamp equals the program's version and adb is present, the two conditions for finishing
  // without further work.
  provision::write_stamp(QStringLiteral("2.2.2"));
  EXPECT_EQ(ensure_tools().note, QStringLiteral("stamped"));
  // An old stamp with adb present: nothing missing, the stamp brought up.
  provision::reset_ensure_for_tests();
  provision::write_stamp(QStringLiteral("1.0.0"));
  EXPECT_EQ(ensure_tools().note, QStringLiteral("up-to-date"));
  EXPECT_EQ(provision::read_stamp(), QStringLiteral("2.2.2"));
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Provision, FailedEnsureRecordsTheErrorAndLeavesNoStamp) {
  const std::string zip = platform_tools_zip();
  serve_platform_tools(zip);
  // Replaces the archive alone, so the manifest still leads to it. The second half is overwritten
  // with filler, which destroys the zip directory at the end while the length stays about the
  // same; the failure therefore shows up when the archive is opened.
  server->set_route(archive_path("linux"),
                    route(200, zip.substr(0, zip.size() / 2) + std::string(zip.size() / 2, 'x')));
  const EnsureRecord r = ensure_tools();
  // The note names the path taken, not its success: it says "installed" although the download
  // failed, and the errors have to be read with it.
  EXPECT_EQ(r.note, QStringLiteral("installed"));
  ASSERT_TRUE(r.errors.get("adb"));
  EXPECT_TRUE(r.errors.get("adb")->startsWith("downloaded archive is not a valid zip"))
      << r.errors.get("adb")->toStdString();
  EXPECT_FALSE(r.adb);
  // Without a stamp the next process does not take the "stamped" path, so it can try again.
  EXPECT_EQ(provision::read_stamp(), QString());
}

TEST_F(Provision, FailingNotifyIsRecordedUnderEnsure) {
  serve_platform_tools(platform_tools_zip());
  EnsureOptions o;
  // The notice comes before the download, so an exception from it stops the run with no archive
  // requested. It is filed under "ensure" because it belongs to no single tool.
  o.notify = [](const QString&) { throw std::runtime_error("console gone"); };
  const EnsureRecord r = ensure_tools(o);
  EXPECT_EQ(r.note, QStringLiteral("installed"));
  EXPECT_EQ(r.errors.to_json(), util::Json({{"ensure", "console gone"}}));
  EXPECT_EQ(archive_requests(), 0u);
  EXPECT_EQ(provision::read_stamp(), QString());
}

// On Windows the stamp covers scrcpy when it is asked for.
TEST_F(Provision, WindowsStampCoversScrcpyOnlyWhenAskedFor) {
  platform::set_os_profile_for_tests(platform::windows_os_profile());
  // The file just has to exist to count as an installed adb.
  write_file(QDir(adb_dir()).filePath("adb.exe"), "MZ");
  struct Row {
    bool scrcpy;
    const char* stamp;
    const char* note;
    bool scrcpy_error;  // a scrcpy download was attempted (the feed has no release here)
  };
  // The first row has a current stamp, yet scrcpy is asked for and missing, so a download is tried
  // and fails. The second has an old stamp but lacks nothing it asked for, so just the stamp is
  // renewed. The third has a current stamp and stops there.
  for (const Row& row : {Row{true, "2.2.2", "installed", true}, Row{false, "1.0.0", "up-to-date", false},
                         Row{false, "2.2.2", "stamped", false}}) {
    SCOPED_TRACE(row.note);
    // Each row needs a fresh once-flag, or the second would answer "already-ensured".
    provision::reset_ensure_for_tests();
    provision::write_stamp(QString::fromLatin1(row.stamp));
    EnsureOptions o;
    o.scrcpy = row.scrcpy;
    const EnsureRecord r = ensure_tools(o);
    EXPECT_EQ(r.note, QString::fromLatin1(row.note));
    EXPECT_EQ(r.errors.get("scrcpy").has_value(), row.scrcpy_error) << r.to_json().dump();
    EXPECT_FALSE(r.errors.get("adb"));
    EXPECT_EQ(archive_requests(), 0u);  // adb is there: never replaced
  }
  // The failed scrcpy download left the stamp as it was; the scrcpy-less
  // ensure brought it up to the program version.
  EXPECT_EQ(provision::read_stamp(), QStringLiteral("2.2.2"));
}

TEST_F(Provision, ConcurrentEnsureDownloadsOnce) {
  HttpRoute slow;
  const std::string zip = platform_tools_zip();
  serve_platform_tools(zip);
  slow.body = zip;
  // Small pieces with a pause keep the download going long enough for the other threads to call in
  // while it runs.
  slow.chunk_size = 512;
  slow.chunk_delay = std::chrono::milliseconds(5);
  server->set_route(archive_path("linux"), slow);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock. The index is
  // captured by value, because the loop variable changes on.
  std::vector<QString> notes(4);
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { notes[i] = ensure_tools().note; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(notes.begin(), notes.end(), QStringLiteral("installed")), 1);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), QStringLiteral("already-ensured")), 3);
  EXPECT_EQ(archive_requests(), 1u);
  EXPECT_TRUE(managed_adb());
}

TEST_F(Provision, FetchStagesErrorsPerToolAndNoSecondDownload) {
  serve_platform_tools(platform_tools_zip());
  QStringList stages;
  FetchOptions o;
  o.on_stage = [&](const QString& s) { stages << s; };
  const FetchRecord r = fetch_tools(o);
  // The total in the stage text counts the tools asked for: two here, and "(1/1)" below when adb
  // is left out.
  EXPECT_EQ(stages, (QStringList{"platform-tools / adb (1/2)", "scrcpy (2/2)"}));
  ASSERT_TRUE(r.adb);
  EXPECT_FALSE(r.scrcpy);
  // One tool failing does not stop the other: adb is installed and the scrcpy error is recorded
  // beside it.
  ASSERT_TRUE(r.errors.get("scrcpy"));
  EXPECT_TRUE(r.errors.get("scrcpy")->startsWith("Prebuilt scrcpy is downloaded only on Windows."));
  EXPECT_EQ(archive_requests(), 1u);

  stages.clear();
  o.adb = false;
  fetch_tools(o);
  EXPECT_EQ(stages, QStringList{"scrcpy (1/1)"});
  o.adb = true;
  o.scrcpy = false;
  EXPECT_EQ(fetch_tools(o).adb, r.adb);
  EXPECT_EQ(archive_requests(), 1u);  // already cached: no request
  o.force = true;
  // A forced fetch downloads again even though the copy is cached. The path stays the same, and
  // the replaced folder is kept under the ".old" name checked below.
  EXPECT_EQ(fetch_tools(o).adb, r.adb);
  EXPECT_EQ(archive_requests(), 2u);
  EXPECT_TRUE(QDir(adb_dir() + ".old").exists());
}

TEST_F(Provision, ProgressOfALargeDownloadAndAFailedOneKeepsThePreviousTools) {
  // 1 MiB of varied bytes, stored uncompressed: many pieces of the body.
  std::string big(1u << 20, '\0');
  // A cheap pattern that changes from byte to byte: index 0 gives 0, and index 1 gives 7919 >> 3 =
  // 989, stored as 989 - 768 = 221.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919u) >> 3);
  const std::string zip =
      platform_tools_zip("adb", "35.0.2-new", {ZipEntry("platform-tools/blob", big, std::nullopt, true)});
  serve_platform_tools(zip);
  HttpRoute chunked;
  chunked.body = zip;
  // A body of more than 1 MiB in pieces of 64 KiB makes at least 16 of them, enough for several
  // progress reports before 100.
  chunked.chunk_size = 65536;
  server->set_route(archive_path("linux"), chunked);
  std::vector<int> progress;
  FetchOptions o;
  o.scrcpy = false;
  o.on_progress = [&](int p) { progress.push_back(p); };
  ASSERT_TRUE(fetch_tools(o).adb);
  ASSERT_GE(progress.size(), 3u);
  EXPECT_LT(progress.front(), 100);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // The script reports "35.0.2-new"; the part after the dash is dropped, as with a real build
  // number.
  EXPECT_EQ(installed_adb_version(managed_adb()), QStringLiteral("35.0.2"));

  // A forced fetch cut short: the error is reported and the copy stays.
  const std::string before = read_file(*managed_adb());
  HttpRoute cut;
  cut.body = zip.substr(0, zip.size() / 3);
  // Announces the full length but sends a third of it, so the client can tell that the body ended
  // early.
  cut.announce_length = zip.size();
  server->set_route(archive_path("linux"), cut);
  o.force = true;
  const FetchRecord r = fetch_tools(o);
  EXPECT_FALSE(r.adb);
  EXPECT_TRUE(r.errors.get("adb"));
  ASSERT_TRUE(managed_adb());
  // The installed adb must be byte for byte the same, so a failed download may not touch the old
  // folder before the new one is complete.
  EXPECT_EQ(read_file(*managed_adb()), before);
  EXPECT_EQ(folder_entries(tools_dir()), QStringList{"platform-tools"});  // no partial download left
}

TEST_F(Provision, CheckUpdatesComparesOnlyTheManagedCopy) {
  // The manifest publishes 35.0.2, which is what the checks below compare against.
  serve_platform_tools(platform_tools_zip(), "linux", "sha1", "35.0.2");
  // A newer system adb: reported under `system`, yet the cache still wants
  // its own copy.
  const QString system_adb = q(home) + "/sys/usr/bin/adb";
  write_file(system_adb, fake_adb_script("36.0.0-system"));
  QFile::setPermissions(system_adb, QFile::ReadOwner | QFile::ExeOwner);
  VersionCheck c = check_updates();
  EXPECT_EQ(c.adb.installed, std::nullopt);
  EXPECT_EQ(c.adb.latest, QStringLiteral("35.0.2"));
  // An upgrade is wanted although the system's 36.0.0 is newer, because the missing managed copy
  // alone decides.
  EXPECT_EQ(c.adb.upgrade, std::optional<bool>(true));
  EXPECT_EQ(c.adb.system, QStringLiteral("36.0.0"));
  EXPECT_EQ(c.adb.path, std::nullopt);
  QFile::remove(system_adb);
  // The search result is cached, so after the file is removed the cache has to be cleared, or the
  // next check could still report the old path.
  clear_tools_cache();
  EXPECT_FALSE(c.scrcpy.supported);
  EXPECT_TRUE(c.adb.supported);

  install_managed_adb("36.0.0");
  c = check_updates();
  EXPECT_EQ(c.adb.installed, QStringLiteral("36.0.0"));
  // The managed 36.0.0 is above the published 35.0.2, and the answer is a plain no, not a
  // downgrade.
  EXPECT_EQ(c.adb.upgrade, std::optional<bool>(false));
  EXPECT_EQ(c.adb.system, std::nullopt);
  EXPECT_EQ(c.adb.path, managed_adb());

  install_managed_adb("35.0.1");
  server->remove_route(kManifestPath);  // the repository is unreachable
  c = check_updates();
  EXPECT_EQ(c.adb.latest, std::nullopt);
  EXPECT_EQ(c.adb.upgrade, std::nullopt);
  QStringList notices;
  UpgradeOptions u;
  // Handing in the finished check makes the upgrade work from it, including its unknown latest
  // version.
  u.checks = c;
  u.notify = [&](const QString& n) { notices << n; };
  const UpgradeRecord r = upgrade_tools(u);
  // An unknown version is neither up to date nor an error: it gets a list of its own and a notice,
  // and the installed 35.0.1 stays.
  EXPECT_FALSE(r.up_to_date);
  EXPECT_EQ(r.unknown, QStringList{"adb"});
  EXPECT_TRUE(r.updated.empty());
  EXPECT_EQ(notices, QStringList{QStringLiteral("couldn't determine the latest adb version (network / rate limit) "
                                                "\u2014 nothing was changed; try again in a while")});
  EXPECT_EQ(installed_adb_version(managed_adb()), QStringLiteral("35.0.1"));
}

TEST_F(Provision, UpgradeDownloadsOnlyWhatIsNewer) {
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-up"), "linux", "sha1", "35.0.2");
  install_managed_adb("35.0.1");
  QStringList notices;
  UpgradeOptions u;
  u.notify = [&](const QString& n) { notices << n; };
  // No check is passed in, so the upgrade makes its own and finds 35.0.1 installed against 35.0.2
  // published.
  const UpgradeRecord r = upgrade_tools(u);
  ASSERT_EQ(r.updated.size(), 1u);
  EXPECT_EQ(r.updated[0].first, QStringLiteral("adb"));
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(notices, QStringList{QStringLiteral("Updating adb 35.0.1\u219235.0.2 \u2026")});
  EXPECT_EQ(installed_adb_version(managed_adb()), QStringLiteral("35.0.2"));

  // Now current: nothing wanted, nothing downloaded.
  const std::size_t before = archive_requests();
  // Archive requests are compared, not the total, since the new check has to ask the repository
  // for the latest version again.
  const UpgradeRecord again = upgrade_tools();
  EXPECT_TRUE(again.up_to_date);
  EXPECT_EQ(archive_requests(), before);
}

TEST_F(Provision, OffWindowsUpgradeConsidersAdbOnly) {
  // A check built by hand: adb is current, and scrcpy wants an upgrade it cannot have here. An
  // unsupported tool must not keep the result from being up to date.
  VersionCheck c;
  c.adb.installed = QStringLiteral("35.0.2");
  c.adb.latest = QStringLiteral("35.0.2");
  c.adb.upgrade = false;
  c.scrcpy.upgrade = true;  // no managed scrcpy, but it cannot be downloaded here
  c.scrcpy.supported = false;
  QStringList notices;
  UpgradeOptions u;
  u.checks = c;
  u.notify = [&](const QString& n) { notices << n; };
  const UpgradeRecord r = upgrade_tools(u);
  EXPECT_TRUE(r.up_to_date);
  EXPECT_TRUE(r.updated.empty());
  EXPECT_TRUE(r.unknown.isEmpty());
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(server->requests().empty());
  // The record carries the check it was given, unchanged, for whoever reads the JSON.
  EXPECT_EQ(r.to_json()["checks"], c.to_json());
}

// A stale release document (feed failing, cached copy present) never makes a
// version current; a fresh one does.
TEST_F(Provision, StaleReleaseDocumentNeverDecidesAVersion) {
  const std::string feed = "/repos/Genymobile/scrcpy/releases/latest";
  HttpRoute ok;
  // The tag starts with "vV", and the version expected from it is "3.1": both letters are removed,
  // in either case.
  ok.body = R"({"tag_name": "vV3.1", "assets": []})";
  // The tag lets the second request ask whether the document has changed and be answered without a
  // body.
  ok.etag = "\"e1\"";
  server->set_route(feed, ok);
  EXPECT_EQ(latest_scrcpy_version(), QStringLiteral("3.1"));
  EXPECT_EQ(latest_scrcpy_version(), QStringLiteral("3.1"));  // 304 with the cached document: still confirmed
  // From here the server fails. The cached document still says 3.1, but it is no longer confirmed,
  // so the version is unknown.
  server->set_route(feed, route(500, "down"));
  EXPECT_EQ(latest_scrcpy_version(), std::nullopt);
  // ... while the cached document is still offered for choosing a download.
  EXPECT_EQ(toolsdl::github_release_json().value("tag_name", ""), "vV3.1");

  const QString scrcpy = QDir(scrcpy_dir()).filePath("scrcpy");
  // Prints a line in the form the version parser expects, giving 2.4 as installed. Without the
  // execute permission below it could not be asked.
  write_file(scrcpy, "#!/bin/sh\necho 'scrcpy 2.4 <https://example.invalid>'\n");
  QFile::setPermissions(scrcpy, QFile::ReadOwner | QFile::ExeOwner);
  const VersionCheck c = check_updates();
  EXPECT_EQ(c.scrcpy.installed, QStringLiteral("2.4"));
  EXPECT_EQ(c.scrcpy.latest, std::nullopt);
  // Installed 2.4 against the cached 3.1 would look like an upgrade; without a confirmed version
  // the answer stays open.
  EXPECT_EQ(c.scrcpy.upgrade, std::nullopt);
}

// ---------------------------------------------------------------- the handler

TEST_F(Provision, HandlerWithoutAdbAndFetchOffFailsWithoutTheNetwork) {
  serve_platform_tools(platform_tools_zip());
  env("VELMORA_AUTO_FETCH", "0");
  // SetUp() cleared the hook, so a test that wants the handler to fetch adb has to install it
  // itself, before the path is asked for.
  install_adb_provisioning();
  ADBHandler h({.serial = QStringLiteral("ABC")});
  try {
    h.adb_path();
    FAIL() << "adb was found";
  } catch (const ADBNotFoundError& e) {
    // The whole message is compared: nothing was tried, so no reason in brackets follows.
    EXPECT_EQ(std::string(e.what()), "adb was not found and Velmora could not install platform-tools");
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(Provision, HandlerFetchErrorsReachItsMessage) {
  serve_platform_tools(platform_tools_zip());
  // The manifest stays, so the archive is looked up and its download is what fails; the reason for
  // adb then appears in brackets in the message.
  server->remove_route(archive_path("linux"));
  install_adb_provisioning();
  ADBHandler h({.serial = QStringLiteral("ABC")});
  try {
    h.adb_path();
    FAIL() << "adb was found";
  } catch (const ADBNotFoundError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("adb was not found and Velmora could not install platform-tools (adb: ", 0), 0u) << m;
  }
}

// The command line fetches before its subcommand; a handler that then still
// misses adb finds provisioning done, yet names what went wrong.
TEST_F(Provision, HandlerAfterAnEarlierFailedEnsureStillNamesTheReason) {
  serve_platform_tools(platform_tools_zip());
  server->remove_route(archive_path("linux"));
  // This call fails and uses up the one run for the process. The handler below therefore cannot
  // start another and has to take the reason from the stored record.
  ASSERT_TRUE(ensure_tools().errors.get("adb"));
  install_adb_provisioning();
  ADBHandler h({.serial = QStringLiteral("ABC")});
  try {
    h.adb_path();
    FAIL() << "adb was found";
  } catch (const ADBNotFoundError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("adb was not found and Velmora could not install platform-tools (adb: HTTP Error 404", 0), 0u)
        << m;
  }
  EXPECT_EQ(archive_requests(), 1u);  // the handler did not download again
}

TEST_F(Provision, HandlersOnSeveralThreadsProvisionOnce) {
  const std::string zip = platform_tools_zip();
  serve_platform_tools(zip);
  HttpRoute slow;
  slow.body = zip;
  slow.chunk_size = 512;
  slow.chunk_delay = std::chrono::milliseconds(5);
  server->set_route(archive_path("linux"), slow);
  install_adb_provisioning();
  std::vector<QString> paths(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      ADBHandler h({.serial = QStringLiteral("DEV%1").arg(i)});
      try {
        // An exception that leaves a thread function ends the program, so it is caught here. Its
        // text is stored as the path, and the comparison below then shows it.
        paths[i] = h.adb_path();
      } catch (const std::exception& e) {
        paths[i] = QString::fromUtf8(e.what());
      }
    });
  for (auto& t : threads) t.join();
  // All four threads get the finished path, so those that did not download have to wait for the
  // one that did.
  for (const QString& p : paths) EXPECT_EQ(p, QDir(adb_dir()).filePath("adb"));
  EXPECT_EQ(archive_requests(), 1u);
  EXPECT_EQ(server->count(kManifestPath), 1u);
}

}  // namespace
}  // namespace velmora::test
