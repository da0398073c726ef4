// The tools and self-update flows in the main window, against the loopback
// HTTP server (tool manifest, platform-tools archive, version index): a
// download from the ribbon, the refusal of an archive that cannot be
// verified, an upgrade check without network, the start-up check beside a
// system adb, a self-update through a stand-in installer that succeeds (the
// window closes through its teardown, one restart scheduled) or fails, the
// quiet check, and the result handling's lines and boxes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressDialog>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "http_test_server.h"
#include "support/gui/event_wait.h"
#include "support/gui/main_window_probe.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/window_fixture.h"
#include "support/qt_print.h"
#include "support/test_env.h"
#include "support/toolsdl_fixtures.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/tools_flows.h"
#include "velmora/gui/window/welcome_screen.h"
#include "velmora/platform/system.h"
#include "velmora/state/engine_hooks.h"
#include "velmora/state/settings.h"
#include "velmora/tools/provision.h"
#include "velmora/tools/tools.h"
#include "velmora/tools/update.h"
#include "velmora/toolsdl/http.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace {

// A self-update runs the new copy's report ("<program> __upgrade-report
// --refresh-tools"): this program then stands in for the freshly installed
// copy, prints its report line and ends before any test runs.
class FreshReportChild : public ::testing::Environment {
 public:
  // Environments are set up before the first test, so a child started with the report command
  // never reaches the tests. In an ordinary run the first argument is absent or different, and the
  // early return lets the tests go ahead.
  void SetUp() override {
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || args[1] != QLatin1String(velmora::update::REPORT_COMMAND)) return;
    // The refresh is replaced by a fixed answer, so the child downloads nothing. The parent's
    // "Updated" box shows this number as "Latest tools: adb 35.0.2."
    velmora::update::set_tool_refresh([](bool) {
      velmora::update::ToolRefreshOutcome outcome;
      outcome.adb = QStringLiteral("35.0.2");
      return outcome;
    });
    std::vector<std::string> words;
    // Counting from 1 drops the program name, so the report command itself is the first word
    // handed to report_line.
    for (int i = 1; i < args.size(); ++i) words.push_back(args[i].toStdString());
    const std::string line = velmora::update::report_line(words);
    std::fwrite(line.data(), 1, line.size(), stdout);
    // _exit skips the stdio cleanup, so without this flush a line still buffered for a pipe would
    // be lost and the parent would read nothing.
    std::fflush(stdout);
    ::_exit(0);
  }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const fresh_report_child =
    ::testing::AddGlobalTestEnvironment(new FreshReportChild);

}  // namespace

namespace velmora::gui {

namespace {

using test::ScriptedPrompter;
using test::wait_until;
using util::Json;

// The manifest and the archive share a folder because serve_tools names the archive by its bare
// file name, which is resolved beside the manifest.
const char* const kManifest = "/android/repository/repository2-3.xml";
const char* const kArchive = "/android/repository/platform-tools_r35.0.2-linux.zip";
const char* const kIndex = "/velmora/json";

// Restarts observed instead of started.
std::mutex g_spawn_mutex;
// Guarded by g_spawn_mutex. The spawner set in SetUp appends to it instead of starting a process,
// and returns true as if the start had worked.
std::vector<std::vector<std::string>> g_spawned;

// Most of what these tests touch is global to the process: environment, search overrides, hooks,
// caches and the scheduled restart. SetUp puts it all into a known state and TearDown undoes it,
// so a new global used by a test needs an entry in both.
class ToolsFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch folder comes first because PATH, the adb call log and the system root below all
    // lie inside it.
    scratch = QString::fromStdString(velmora::test::make_temp_dir("tools"));
    bin = scratch + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // The managed tools are not kept in the scratch folder, so a copy installed by an earlier test
    // would still be found here and count as a managed adb.
    QDir(QString::fromStdString(managed_tools_dir())).removeRecursively();
    // PATH holds nothing but the new, empty folder, so an adb or scrcpy of the host cannot be
    // found. It is also why the commands and the complaint script below name /bin/sh and /bin/cat
    // in full.
    env("PATH", bin.toStdString());
    env("VELMORA_ADB", std::nullopt);
    env("VELMORA_SCRCPY", std::nullopt);
    // With "0" the start-up check asks before it downloads. Tests of the automatic download set
    // "1" before they build the window.
    env("VELMORA_AUTO_FETCH", "0");
    env("VELMORA_TEST_ADB_LOG", (scratch + QStringLiteral("/adb-calls.log")).toStdString());
    // An adb client takes its server port from this variable. A free port keeps the tests away
    // from an adb server already running on the host.
    env("ANDROID_ADB_SERVER_PORT", std::to_string(velmora::test::free_port()));
    ToolSearchOverrides overrides;
    overrides.system_root = (scratch + QStringLiteral("/sys")).toStdString();
    // Together with the system root under scratch, the empty list keeps tools installed on the
    // host out of the search.
    overrides.program_dirs = std::vector<std::string>{};
    set_tool_search_overrides_for_tests(overrides);
    platform::set_os_profile_for_tests(platform::linux_os_profile());
    toolsdl::set_loopback_only_for_tests(true);
    settings::install_engine_hooks();

    point_at_server();
    // The quiet check reuses a stored answer instead of asking the index again. An answer left by
    // an earlier test would hide the version this test publishes and spoil its request count.
    QFile::remove(update::check_cache_path());

    clear_tools_cache();
    // The automatic provisioning remembers within the process that it has run and then answers
    // "already-ensured". Without the reset only the first test would see a real check.
    provision::reset_ensure_for_tests();
    update::set_relaunch_command(std::vector<std::string>{"/bin/sh", "-c", "echo restarted"});
    update::set_spawner([](const std::vector<std::string>& argv) {
      std::lock_guard lock(g_spawn_mutex);
      g_spawned.push_back(argv);
      return true;
    });
    std::lock_guard lock(g_spawn_mutex);
    g_spawned.clear();
  }

  // The window goes first, followed by the objects that were waiting for deleteLater, so they are
  // gone before the hooks and overrides they may use are taken away.
  void TearDown() override {
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A restart scheduled by a successful self-update belongs to the process, not to the window.
    // Left in place it would make relaunch_scheduled() true in the test that expects a failed
    // update to schedule none.
    update::cancel_relaunch();
    update::set_spawner(nullptr);
    update::set_relaunch_command(std::nullopt);
    set_tool_setting_lookup(nullptr);
    set_endpoint_lookup({});
    set_tool_search_overrides_for_tests(std::nullopt);
    platform::set_os_profile_for_tests(std::nullopt);
    clear_tools_cache();
    provision::reset_ensure_for_tests();
    // Newest first, because one variable can be saved twice. For VELMORA_AUTO_FETCH, SetUp saves
    // the host's value and a later env() call saves "0"; going backwards restores "0" and then the
    // host's value, while going forwards would leave "0" behind.
    for (auto it = saved_env.rbegin(); it != saved_env.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
    // This comes after the environment is restored, so that it changes the settings of the
    // original HOME even when a test has moved HOME elsewhere.
    Json s = Json::object();
    s["update_installer_command"] = nullptr;
    settings::update(s);
  }

  // The settings of the current HOME: the tools and the version index on the
  // loopback server, no installer, nothing automatic.
  void point_at_server() {
    Json s = Json::object();
    s["tools_repository_url"] = server.url();
    s["scrcpy_release_url"] = server.url();
    s["update_index_url"] = server.url(kIndex);
    s["update_installer_command"] = nullptr;
    s["auto_update"] = false;
    s["make_shortcut_first_run"] = false;
    s["adb_path"] = "";
    settings::update(s);
  }

  // Sets the variable, or unsets it for nullopt. The old value is recorded before the change and
  // each call adds its own entry, so a test may set the same name repeatedly and TearDown still
  // finds the way back.
  void env(const std::string& name, const std::optional<std::string>& value) {
    saved_env.emplace_back(name, platform::getenv(name));
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  // An adb the tool search finds on PATH (not the managed one).
  void system_adb() {
    // The version text "34.0.1-system" tells this copy apart from the managed one
    // ("35.0.2-managed") and from the downloaded one ("35.0.2-test").
    const QString path = bin + QStringLiteral("/adb");
    velmora::test::write_file(path, velmora::test::fake_adb_script("34.0.1-system"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The search remembers its result, so a file placed after an earlier search would go unnoticed
    // without this.
    clear_tools_cache();
  }
  // Puts an adb where a download would leave it. Its "35.0.2-managed" is read as 35.0.2, which
  // equals the version serve_tools publishes, so with that manifest an upgrade check finds nothing
  // to do.
  void managed_copy() {
    const QString path = QDir(adb_dir()).filePath(QStringLiteral("adb"));
    velmora::test::write_file(path, velmora::test::fake_adb_script("35.0.2-managed"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    clear_tools_cache();
  }
  // The manifest naming the archive (with its SHA-1 unless `verified` is
  // off), and the archive.
  void serve_tools(bool verified = true) {
    // Kept in a member because the slow-download test serves the same bytes through a route of its
    // own. Size and digest are taken from these bytes, so they always agree with what is sent.
    zip = velmora::test::platform_tools_zip("adb", "35.0.2-test");
    velmora::test::ManifestArchive a;
    a.host_os = "linux";
    a.url = "platform-tools_r35.0.2-linux.zip";
    a.size = zip.size();
    // Without this block the manifest entry carries no digest at all, which is the case the
    // verification has to refuse.
    if (verified) {
      a.checksum = velmora::test::sha1_hex(zip);
      a.checksum_type = "sha1";
    }
    server.set_route(kManifest, velmora::test::route(200, velmora::test::manifest_xml("35.0.2", {a})));
    server.set_route(kArchive, velmora::test::route(200, zip));
  }
  void publish(const std::string& version) {
    server.set_route(kIndex, velmora::test::route(200, "{\"info\": {\"version\": \"" + version + "\"}}"));
  }
  // The script is handed to /bin/sh, so it needs no execute permission, and inside it $0 is the
  // script's own path. Call this before the update starts, since the command is stored in the
  // settings.
  void installer(const std::string& body) {
    const QString script = scratch + QStringLiteral("/installer.sh");
    velmora::test::write_file(script, body);
    Json s = Json::object();
    s["update_installer_command"] = Json::array({"/bin/sh", script.toStdString()});
    settings::update(s);
  }

  // The reference is valid until the next make() or window.reset(). A second call builds the new
  // window before the assignment destroys the old one, so a test that needs one strictly after the
  // other resets window first.
  MainWindow& make() {
    // A private port that nothing answers: the live list starts nothing.
    window = std::make_unique<MainWindow>(
        nullptr, LocalAdbServer{QStringLiteral("127.0.0.1"), velmora::test::free_port(), false});
    return *window;
  }
  // The log dock's lines as "LEVEL message".
  QStringList dock() const { return test::log_lines(*window); }
  bool dock_has(const QString& line) const { return dock().contains(line); }
  bool dock_starts(const QString& prefix) const {
    for (const QString& l : dock())
      if (l.startsWith(prefix)) return true;
    return false;
  }
  QStringList box_titles() const {
    QStringList out;
    for (const auto& a : prompter.asked) out << a.title;
    return out;
  }
  // Picks one of the objects that trigger an operation. The result is null when the index is out
  // of range or when the object is not a QAction, such as a tile of the welcome screen.
  static QAction* entry(MainWindow& w, const QString& op, int index = 0) {
    return qobject_cast<QAction*>(MainWindowProbe::triggers(w, op).value(index));
  }
  // An idle worker alone proves nothing, as it is idle before the task starts too. The count of
  // adb start-ups tells the two apart: 0 before the result is handled, at least 1 afterwards.
  // count_adb_startups must have been called, otherwise this never becomes true.
  bool tools_task_over(MainWindow& w) {
    return !thread_running(MainWindowProbe::worker(w, Worker::ToolsDownload)) && begun > 0;
  }
  // Replaces the window's adb start-up with a counter, so no adb server is started and the tests
  // can see that a result was handled. It has to be in place before the task whose end is awaited.
  void count_adb_startups(MainWindow& w) {
    MainWindowProbe::provide(w, QStringLiteral("begin_adb_startup"), [this] { ++begun; });
  }

  // Declared ahead of the window and so destroyed after it: the requests of a window still alive
  // at the end have a server to go to.
  velmora::test::HttpTestServer server;
  std::string zip;
  QString scratch;
  QString bin;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
  ScriptedPrompter prompter;
  std::unique_ptr<MainWindow> window;
  int begun = 0;
};

// ---------------------------------------------------------------------------
// Downloads.

TEST_F(ToolsFlowsTest, RibbonDownloadLeavesAnExecutableManagedAdbAndSaysSo) {
  // With automatic download off, a start that finds no adb opens a "Download tools" question. The
  // adb on PATH keeps that box out of the prompter's record, here and in the tests below that
  // count or index the boxes.
  system_adb();
  serve_tools();
  MainWindow& w = make();
  count_adb_startups(w);
  QAction* download = entry(w, QStringLiteral("run_tools_fetch"));
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->text(), QStringLiteral("Download and reinstall ADB and scrcpy…"));
  ASSERT_TRUE(download->isEnabled());
  download->trigger();

  // No events are processed between the trigger and this line, so the dialog and the first dock
  // line must come from the trigger itself and not from the task's result.
  QProgressDialog* dlg = MainWindowProbe::tools(w)->tools_dialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Velmora — tools"));
  EXPECT_TRUE(dock_has(QStringLiteral("INFO Downloading latest official ADB + Scrcpy from Google & GitHub…")));
  ASSERT_TRUE(wait_until([&] { return tools_task_over(w); }, 20000));

  const QString adb = QDir(adb_dir()).filePath(QStringLiteral("adb"));
  EXPECT_TRUE(dock_has(QStringLiteral("OK adb ready: ") + adb)) << dock().join('\n').toStdString();
  EXPECT_TRUE(QFileInfo(adb).isExecutable());
  // Only the script inside the served archive holds this text, so finding it shows that the
  // managed file came from the download and is not a copy of the adb on PATH.
  EXPECT_EQ(velmora::test::read_file(adb.toStdString()).find("35.0.2-test") != std::string::npos, true);
  // scrcpy has no download here: its error and the ready adb in one line.
  EXPECT_TRUE(dock_starts(QStringLiteral("WARNING scrcpy: "))) << dock().join('\n').toStdString();
  // value(0) gives an empty string when no line matches, so a missing line fails the check instead
  // of reading past the end.
  EXPECT_TRUE(dock().filter(QStringLiteral("WARNING scrcpy: ")).value(0).endsWith(QStringLiteral(" (adb ready)")));
  EXPECT_FALSE(box_titles().contains(QStringLiteral("Download failed"))) << "adb came out of the task";
  EXPECT_EQ(MainWindowProbe::tools(w)->tools_dialog(), nullptr);
  EXPECT_EQ(begun, 1);
}

// The download the user asks for refuses an archive without a published
// digest: nothing is installed and the user is told.
TEST_F(ToolsFlowsTest, AnArchiveThatCannotBeVerifiedIsNeverInstalled) {
  system_adb();
  serve_tools(false);
  MainWindow& w = make();
  count_adb_startups(w);
  entry(w, QStringLiteral("run_tools_fetch"))->trigger();
  ASSERT_TRUE(wait_until([&] { return tools_task_over(w); }, 20000));
  // The system adb is present throughout, but managed_adb() looks only at the copy in the tools
  // folder, so an empty result means nothing was put there.
  EXPECT_FALSE(managed_adb().has_value());
  EXPECT_EQ(server.count(kArchive), 0u) << "refused before the download";
  EXPECT_TRUE(dock_starts(QStringLiteral("WARNING adb: "))) << dock().join('\n').toStdString();
  EXPECT_TRUE(box_titles().contains(QStringLiteral("Download failed")));
}

TEST_F(ToolsFlowsTest, ClosingTheWindowDuringADownloadParksItAndItsResultReachesNoOne) {
  system_adb();
  serve_tools();
  // In steps of 64 bytes with 50 ms between them, 640 bytes take about half a second, which leaves
  // time to close the window in the middle of the archive.
  velmora::test::HttpRoute slow = velmora::test::route(200, zip);
  slow.chunk_size = 64;
  slow.chunk_delay = std::chrono::milliseconds(50);
  // The bytes are those the manifest's digest was made from, so the download would succeed in an
  // open window. The absent "adb ready" line is therefore due to the closing and not to a refused
  // archive.
  server.set_route(kArchive, slow);
  MainWindow& w = make();
  count_adb_startups(w);
  entry(w, QStringLiteral("run_tools_fetch"))->trigger();
  // QPointer turns null when the thread object is deleted, which gives the test a sign of the
  // job's end that does not depend on the closed window.
  QPointer<QThread> job = MainWindowProbe::worker(w, Worker::ToolsDownload);
  ASSERT_TRUE(thread_running(job));
  ASSERT_TRUE(server.wait_for_requests(2, std::chrono::seconds(10)));  // the manifest, then the archive starts
  // close() hides the window and runs its teardown, but the fixture still owns the object, so its
  // dock can be read below.
  w.close();
  ASSERT_TRUE(wait_until([&] { return job.isNull(); }, 30000)) << "parked, then deleted once it ended";
  // Lets a result still waiting in the event queue arrive, so that the checks for no line, no box
  // and no adb start-up cannot pass merely by looking too early.
  QCoreApplication::processEvents();
  EXPECT_FALSE(dock_starts(QStringLiteral("OK adb ready: "))) << dock().join('\n').toStdString();
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_EQ(begun, 0);
}

// Flows of their own (no window) whose lines are kept as given.
struct FlowLines {
  QStringList log, dock;
  int begun = 0;
  WorkerSlots workers;
};
// The callbacks and the workers pointer refer into lines, so lines must outlive the returned
// flows. Callers declare it first, which destroys it last.
std::unique_ptr<ToolsFlows> standalone_flows(FlowLines& lines, const QString& version = QStringLiteral("1.2.3")) {
  ToolsParts p;
  p.log = [&lines](const QString& l) { lines.log << l; };
  p.append = [&lines](const QString& l) { lines.dock << l; };
  p.begin_adb_startup = [&lines] { ++lines.begun; };
  p.workers = &lines.workers;
  p.version = version;
  return std::make_unique<ToolsFlows>(std::move(p));
}

// Home folders whose names the tool cache's paths carry into the lines the
// flows show, from the task's thread to the UI thread.
const std::vector<std::pair<const char*, QString>> kHostileHomes = {
    {"shell words", QStringLiteral("a;b $(touch pwned) `id` 'single' \"double\"")},
    {"a leading dash", QStringLiteral("-rf --help")},
    {"non-ASCII", QStringLiteral("Ünïcødé 日本語 \U0001F600")},
    {"markup", QStringLiteral("<b>bold</b> &amp; <a href=x>y</a>")},
    {"a line feed", QStringLiteral("first\nsecond")},
};

// The path a download leaves and the path an upgrade replaces reach the
// lines exactly, whatever the folder's name holds.
TEST_F(ToolsFlowsTest, ToolPathsReachTheLinesExactlyWhateverTheFolderNames) {
  serve_tools();
  for (const auto& [name, folder] : kHostileHomes) {
    // The markup name contains slashes in its closing tags, so it becomes several nested folders;
    // mkpath creates the whole chain.
    const QString home = scratch + QStringLiteral("/home/") + folder;
    ASSERT_TRUE(QDir().mkpath(home)) << name;
    // HOME has to change before the two calls that follow: settings are kept per HOME, so the
    // server's addresses must be written again, and the remembered tool paths still point into the
    // previous home.
    env("HOME", home.toStdString());
    point_at_server();
    clear_tools_cache();
    // Spelled out by hand instead of taken from adb_dir(), so a path that the program itself got
    // wrong would not match.
    const QString adb = home + QStringLiteral("/.velmora/tools/platform-tools/adb");

    FlowLines lines;
    std::unique_ptr<ToolsFlows> flows = standalone_flows(lines);
    flows->run_tools(QStringLiteral("fetch"), QStringLiteral("Downloading adb + scrcpy…"));
    // Waits for the handled result and for an empty worker slot, so the upgrade further down
    // starts with no tool task in the way.
    ASSERT_TRUE(wait_until([&] { return lines.begun == 1 && !lines.workers.running(Worker::ToolsDownload); }, 20000))
        << name;
    EXPECT_TRUE(QFileInfo(adb).isExecutable()) << name;
    // Without a window the lines keep their raw form with the level in brackets. The log dock
    // shows the same line as "OK adb ready: …".
    EXPECT_EQ(lines.dock,
              (QStringList{QStringLiteral("Downloading adb + scrcpy…"), QStringLiteral("[OK] adb ready: ") + adb}))
        << name;

    // An older managed copy: the upgrade replaces it and names it.
    velmora::test::write_file(adb, velmora::test::fake_adb_script("34.0.0-old"));
    // The managed file now reports 34.0.0-old, below the manifest's 35.0.2, and the search must
    // look at it afresh. Without an older copy the upgrade would find nothing to replace.
    clear_tools_cache();
    lines.log.clear();
    lines.dock.clear();
    lines.begun = 0;
    flows->upgrade_tools_only();
    ASSERT_TRUE(wait_until([&] { return lines.begun == 1; }, 20000)) << name;
    EXPECT_TRUE(lines.log.contains(QStringLiteral("[OK] updated adb → ") + adb)) << name << '\n'
                                                                                 << lines.log.join('\n').toStdString();
    // Only the numeric part of the reported version is shown: the script's "34.0.0-old" appears as
    // 34.0.0.
    EXPECT_TRUE(lines.dock.contains(QStringLiteral("[OK] adb: installed 34.0.0 · latest 35.0.2"))) << name;
    EXPECT_NE(velmora::test::read_file(adb).find("35.0.2-test"), std::string::npos) << name;
    // An ASSERT rather than an EXPECT, because back() on an empty vector is undefined.
    ASSERT_FALSE(prompter.asked.empty()) << name;
    EXPECT_EQ(prompter.asked.back().title, QStringLiteral("Updated")) << name;
    prompter.asked.clear();
  }
}

// ---------------------------------------------------------------------------
// The start-up check.

TEST_F(ToolsFlowsTest, OfflineStartBesideASystemAdbWarnsInTheLogWithoutTheBoxButTheRibbonsDownloadShowsIt) {
  system_adb();
  server.stop();  // offline
  env("VELMORA_AUTO_FETCH", "1");
  // Preconditions: with both tools already found the start would have nothing to fetch, and the
  // rest of the test would check nothing.
  ASSERT_FALSE(managed_adb().has_value());
  ASSERT_FALSE(scrcpy_available());
  MainWindow& w = make();
  count_adb_startups(w);
  ASSERT_TRUE(wait_until([&] { return tools_task_over(w); }, 20000)) << dock().join('\n').toStdString();
  EXPECT_TRUE(dock_has(QStringLiteral("INFO Downloading platform-tools + scrcpy (one-time)…")));
  EXPECT_TRUE(dock_starts(QStringLiteral("WARNING adb: "))) << dock().join('\n').toStdString();
  EXPECT_FALSE(box_titles().contains(QStringLiteral("Download failed"))) << box_titles().join(", ").toStdString();

  entry(w, QStringLiteral("run_tools_fetch"))->trigger();
  // tools_task_over would be true at once here, since the start-up check has already raised begun
  // to 1. The second download is over only when the count reaches 2.
  ASSERT_TRUE(wait_until(
      [&] { return begun == 2 && !thread_running(MainWindowProbe::worker(w, Worker::ToolsDownload)); }, 20000));
  // Exactly one box after two failed downloads: it belongs to the one the user asked for, as the
  // automatic one left only its warning in the log.
  ASSERT_EQ(box_titles(), QStringList{QStringLiteral("Download failed")});
  EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Warning);
  EXPECT_EQ(prompter.asked[0].text,
            QStringLiteral("Could not download the tools. Check your network, or install them manually (see Help)."));
}

TEST_F(ToolsFlowsTest, WithAutomaticDownloadOffAMissingAdbIsOfferedAndBothPresentStampTheVersion) {
  serve_tools();
  // Queued before the window exists, because the question comes from the start-up check and not
  // from an action of the test.
  prompter.push_button(QMessageBox::No);
  {
    // The braces end only the reference. The fixture keeps this window until the make() further
    // down replaces it.
    MainWindow& w = make();
    ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 5000));
    EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Download tools"));
    EXPECT_EQ(prompter.asked[0].text, QStringLiteral("adb (Android platform-tools) wasn't found.\n\nDownload "
                                                     "platform-tools + scrcpy now into ~/.velmora/tools?"));
    EXPECT_FALSE(thread_running(MainWindowProbe::worker(w, Worker::ToolsDownload)));
  }

  // Both present with automatic download on: no task, the stamp is written.
  system_adb();
  const QString scrcpy = bin + QStringLiteral("/scrcpy");
  velmora::test::write_file(scrcpy, "#!/bin/sh\necho scrcpy 2.4\n");
  QFile::setPermissions(scrcpy, QFile::ReadOwner | QFile::ExeOwner);
  clear_tools_cache();
  env("VELMORA_AUTO_FETCH", "1");
  // Removed so that the stamp awaited below can only have been written by this start.
  QFile::remove(QDir(QString::fromStdString(managed_tools_dir())).filePath(QStringLiteral(".stamp")));
  MainWindow& w = make();
  ASSERT_TRUE(wait_until([&] { return provision::read_stamp() == provision::pkg_version(); }, 5000));
  EXPECT_FALSE(thread_running(MainWindowProbe::worker(w, Worker::ToolsDownload)));
  // Still the one question from the first window; the second start asked nothing.
  EXPECT_EQ(prompter.asked.size(), 1u);
  // Covers both starts: the first was answered with No, and the second found both tools without
  // looking at the server.
  EXPECT_EQ(server.count(kManifest), 0u);
}

// ---------------------------------------------------------------------------
// The update command.

TEST_F(ToolsFlowsTest, OfflineUpgradeWithAManagedAdbCannotCheckAndSaysSoTwice) {
  system_adb();
  // The managed copy gives the check an installed version to report, so the dock can say
  // "installed 35.0.2" while the latest stays unknown.
  managed_copy();
  server.stop();  // neither the index nor the manifest answers
  MainWindow& w = make();
  count_adb_startups(w);
  QAction* check = entry(w, QStringLiteral("upgrade_tools_gui"));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(), QStringLiteral("Check for updates / Upgrade"));
  check->trigger();
  // The failed version lookup does not end the command. It goes on to the tools, and the adb
  // start-up follows even though that check failed as well.
  ASSERT_TRUE(wait_until([&] { return begun == 1; }, 20000)) << dock().join('\n').toStdString();

  const QString message = QStringLiteral(
      "Couldn't check adb for updates (no network, or the version source is "
      "rate-limiting). Nothing was changed — try again in a while.");
  // No version came back: the check could not be made, which is not "the latest".
  EXPECT_TRUE(dock_starts(QStringLiteral("WARNING Couldn't check for a newer Velmora: ")))
      << dock().join('\n').toStdString();
  EXPECT_TRUE(dock().filter(QStringLiteral(" is the latest")).isEmpty()) << dock().join('\n').toStdString();
  EXPECT_TRUE(dock_has(QStringLiteral("OK adb: installed 35.0.2 · latest unknown"))) << dock().join('\n').toStdString();
  EXPECT_TRUE(dock_has(QStringLiteral("WARNING ") + message)) << dock().join('\n').toStdString();
  ASSERT_EQ(box_titles(), QStringList{QStringLiteral("Update check failed")});
  EXPECT_EQ(prompter.asked[0].text, message);
  EXPECT_TRUE(managed_adb().has_value()) << "nothing changed";
}

// What the update command says about this program's version: only an index
// that named a version makes it "the latest".
TEST_F(ToolsFlowsTest, TheUpdateCommandSaysTheLatestOnlyWhenTheIndexNamedAVersion) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    QString line;  // the start of the dock line about the running version
  };
  const std::vector<Case> cases = {
      {"no index configured",
       [] {
         Json s = Json::object();
         s["update_index_url"] = "";
         settings::update(s);
       },
       QStringLiteral("WARNING Couldn't check for a newer Velmora: no package index is configured — ")},
      {"the index names the running version",
       [this] {
         // The case before this one changed the index setting, so the address is written again;
         // the cases depend on this order.
         Json s = Json::object();
         s["update_index_url"] = server.url(kIndex);
         settings::update(s);
         publish(update::current_version().toStdString());
       },
       QStringLiteral("OK Velmora %1 is the latest — ").arg(update::current_version())},
  };
  // No manifest is served, and the wait in the loop relies on it. If the managed 35.0.2 matched a
  // manifest, the flow would end in the up-to-date question, which starts no adb, and begun would
  // stay 0.
  system_adb();
  managed_copy();
  for (const Case& c : cases) {
    c.setup();
    MainWindow& w = make();
    count_adb_startups(w);
    entry(w, QStringLiteral("upgrade_tools_gui"))->trigger();
    ASSERT_TRUE(wait_until([&] { return begun == 1; }, 20000)) << c.name << '\n' << dock().join('\n').toStdString();
    const QStringList about = dock().filter(QStringLiteral("Velmora"));
    EXPECT_TRUE(dock_starts(c.line)) << c.name << '\n' << about.join('\n').toStdString();
    // The phrase must appear once for the case whose line starts with OK and not at all for the
    // warning, so a warning followed by a claim of being current would fail.
    EXPECT_EQ(dock().filter(QStringLiteral(" is the latest")).size(), c.line.startsWith(QLatin1String("OK")) ? 1 : 0)
        << c.name;
    // The old window and its deferred deletions are finished before the counter goes back to 0, so
    // that nothing left of this case can count towards the next.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    begun = 0;
    prompter.asked.clear();
  }
}

TEST_F(ToolsFlowsTest, SelfUpdateThatSucceedsClosesTheWindowThroughItsTeardownWithOneRestartScheduled) {
  system_adb();
  publish("999.0.0");
  installer("echo installing velmora\nexit 0\n");
  MainWindow& w = make();
  w.show();
  int quits = 0;
  // Stands in for quitting the application, which would end the test program's event loop, and
  // marks the last step of the update for the wait below.
  MainWindowProbe::tools(w)->set_quit([&quits] { ++quits; });
  // Answers are used in the order they are queued, so these two must follow the order of the
  // boxes.
  prompter.push_button(QMessageBox::Ok);                        // "Update available"
  prompter.push_button(QMessageBox::Ok);                        // "Updated"
  entry(w, QStringLiteral("upgrade_tools_gui"), 1)->trigger();  // the ribbon's "Check for updates…"
  ASSERT_TRUE(wait_until([&] { return quits > 0; }, 60000)) << dock().join('\n').toStdString();

  ASSERT_EQ(box_titles(), (QStringList{"Update available", "Updated"}));
  EXPECT_TRUE(prompter.asked[0].text.contains(QStringLiteral("  →  999.0.0")));
  EXPECT_TRUE(prompter.asked[1].text.startsWith(QStringLiteral("Updated to Velmora ")));
  // The number comes from this program started again as the new copy, where FreshReportChild
  // answers with 35.0.2. No tools are served in this test.
  EXPECT_TRUE(prompter.asked[1].text.contains(QStringLiteral("Latest tools: adb 35.0.2.\n")));
  EXPECT_TRUE(prompter.asked[1].text.endsWith(QStringLiteral("\nVelmora will now restart.")));
  EXPECT_TRUE(dock_starts(QStringLiteral("OK Updated to Velmora "))) << dock().join('\n').toStdString();
  EXPECT_TRUE(dock_has(QStringLiteral("INFO Updating adb + scrcpy…")));
  EXPECT_TRUE(MainWindowProbe::closing(w)) << "closed through its own teardown";
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(update::relaunch_scheduled());
  {
    // The block releases the mutex before relaunch() is called. The spawner takes the same
    // non-recursive mutex, so holding it any longer would deadlock.
    std::lock_guard lock(g_spawn_mutex);
    EXPECT_TRUE(g_spawned.empty()) << "the new copy starts only once this process has exited";
  }
  // What the exit does: the one restart, with the injected command.
  EXPECT_TRUE(update::relaunch());
  std::lock_guard lock(g_spawn_mutex);
  ASSERT_EQ(g_spawned.size(), 1u);
  EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"/bin/sh", "-c", "echo restarted"}));
}

TEST_F(ToolsFlowsTest, SelfUpdateThatTheInstallerRejectsShowsUpdateFailedAndKeepsRunning) {
  system_adb();
  publish("999.0.0");
  // Output goes to both streams, and only the error stream's text reaches the message, with its
  // outer spaces trimmed: "  E: could not get lock  " becomes "E: could not get lock".
  installer("echo progress\necho '  E: could not get lock  ' >&2\nexit 100\n");
  MainWindow& w = make();
  int quits = 0;
  MainWindowProbe::tools(w)->set_quit([&quits] { ++quits; });
  prompter.push_button(QMessageBox::Ok);
  entry(w, QStringLiteral("upgrade_tools_gui"))->trigger();
  ASSERT_TRUE(wait_until([&] { return prompter.asked.size() == 2; }, 30000)) << dock().join('\n').toStdString();
  EXPECT_EQ(prompter.asked[1].title, QStringLiteral("Update failed"));
  QString manual;
  for (const std::string& word : update::default_upgrade_command())
    manual += (manual.isEmpty() ? "" : " ") + QString::fromStdString(word);
  EXPECT_EQ(prompter.asked[1].text, QStringLiteral("Could not update automatically:\n\nE: could not get lock\n\nUpdate "
                                                   "manually with:\n    ") +
                                        manual);
  EXPECT_TRUE(dock_has(QStringLiteral("ERROR update failed: E: could not get lock")));
  EXPECT_FALSE(MainWindowProbe::closing(w));
  EXPECT_EQ(quits, 0);
  EXPECT_FALSE(update::relaunch_scheduled());
  EXPECT_EQ(MainWindowProbe::tools(w)->update_dialog(), nullptr);
}

// What the update reports shows in the progress window as written, markup
// and all (here the installer's own name).
TEST_F(ToolsFlowsTest, TheUpdateWindowShowsInstallerTextAsPlainText) {
  system_adb();
  publish("999.0.0");
  // The installer loops until this file exists, which holds the progress window open while the
  // test looks at it.
  const QString go = scratch + QStringLiteral("/go");
  // The slashes of the closing tags are path separators, so this is a file "a>.sh" inside two
  // oddly named folders, which must be created along with it.
  const QString script = scratch + QStringLiteral("/<b>Unpacking</b> &amp; <a href=x>setup</a>.sh");
  velmora::test::write_file(script,
                            "#!/bin/sh\nwhile [ ! -e '" + go.toStdString() + "' ]; do sleep 0.1; done\nexit 100\n");
  // The configured command is the script itself without /bin/sh in front, so it needs the execute
  // permission and its "#!" line, and its full path is the name the window shows.
  ASSERT_TRUE(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  Json s = Json::object();
  s["update_installer_command"] = Json::array({script.toStdString()});
  settings::update(s);
  MainWindow& w = make();
  prompter.push_button(QMessageBox::Ok);
  entry(w, QStringLiteral("upgrade_tools_gui"))->trigger();
  ToolsFlows* tools = MainWindowProbe::tools(w);
  ASSERT_TRUE(wait_until([&] { return tools->update_dialog() != nullptr; }, 20000)) << dock().join('\n').toStdString();
  // The dialog may be deleted while events are processed. The label pointers die with it and are
  // not tracked themselves, so labels[0] is read only after dlg has been checked.
  QPointer<QProgressDialog> dlg = tools->update_dialog();
  const QList<QLabel*> labels = dlg->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  // The outcome is stored and checked later. An ASSERT here could leave the test before the go
  // file is written, and the installer would keep looping.
  const bool shown = wait_until(
      [&] { return dlg && labels[0]->text().contains(QStringLiteral("(") + script + QStringLiteral(")")); }, 20000);
  // Read while the installer is still held. If the dialog has gone, AutoText is used, which makes
  // the comparison below fail instead of touching a dead label.
  const Qt::TextFormat format = dlg ? labels[0]->textFormat() : Qt::AutoText;
  velmora::test::write_file(go, "");
  EXPECT_TRUE(shown) << dock().join('\n').toStdString();
  EXPECT_EQ(format, Qt::PlainText);
  // Once released, the script exits with 100 and the "Update failed" box follows as the second
  // one. Waiting for it makes sure the installer has ended before the test does.
  ASSERT_TRUE(wait_until([&] { return prompter.asked.size() == 2; }, 30000)) << dock().join('\n').toStdString();
}

// The installer's complaint reaches the log and the box as it wrote it:
// several lines, quotes, markup, shell words and non-ASCII text.
TEST_F(ToolsFlowsTest, TheInstallersComplaintReachesTheLogAndTheBoxExactly) {
  system_adb();
  publish("999.0.0");
  const QString complaint = QStringLiteral(
      "E: can't lock \"/var/lib/dpkg/lock\" — 'busy'\n<b>held</b> by $(pid) `apt` ; -f\nÜberprüfung 失败 \U0001F600");
  // Written to a file and printed with cat, so its quotes, $(…) and backticks never pass through
  // the shell's own parsing. It neither begins nor ends with white space, so trimming the output
  // cannot alter it.
  velmora::test::write_file(scratch + QStringLiteral("/complaint"), complaint.toStdString());
  installer("/bin/cat '" + (scratch + QStringLiteral("/complaint")).toStdString() + "' >&2\nexit 100\n");
  FlowLines lines;
  // Passes the real version instead of the helper's default 1.2.3, as the window does not supply
  // one here.
  std::unique_ptr<ToolsFlows> flows = standalone_flows(lines, update::current_version());
  prompter.push_button(QMessageBox::Ok);  // "Update available"
  flows->upgrade_tools_gui();
  ASSERT_TRUE(wait_until([&] { return prompter.asked.size() == 2; }, 30000)) << lines.log.join('\n').toStdString();
  EXPECT_EQ(prompter.asked[1].title, QStringLiteral("Update failed"));
  QString manual;
  for (const std::string& word : update::default_upgrade_command())
    manual += (manual.isEmpty() ? "" : " ") + QString::fromStdString(word);
  EXPECT_EQ(prompter.asked[1].text, QStringLiteral("Could not update automatically:\n\n") + complaint +
                                        QStringLiteral("\n\nUpdate manually with:\n    ") + manual);
  EXPECT_EQ(lines.log.last(), QStringLiteral("[ERROR] update failed: ") + complaint);
}

TEST_F(ToolsFlowsTest, CancellingTheUpdateQuestionInstallsNothingAndASecondCommandIsRefusedWhileATaskRuns) {
  system_adb();
  publish("999.0.0");
  // Running the script would leave a file named installer.sh.ran beside it, which gives the last
  // check something to look for.
  installer("echo ran > \"$0.ran\"\nexit 0\n");
  MainWindow& w = make();
  prompter.push_button(QMessageBox::Cancel);
  entry(w, QStringLiteral("upgrade_tools_gui"))->trigger();
  // No events are processed since the first trigger, so its task cannot have finished, and the
  // refusal is already in the dock when this call returns.
  entry(w, QStringLiteral("upgrade_tools_gui"))->trigger();  // while the index is asked
  EXPECT_TRUE(dock_has(QStringLiteral("WARNING A tool task is already running.")));
  ASSERT_TRUE(wait_until([&] { return prompter.asked.size() == 1; }, 10000));
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Update available"));
  // Gives the flow a chance to act on the answer before the checks that nothing was started.
  QCoreApplication::processEvents();
  EXPECT_FALSE(thread_running(MainWindowProbe::worker(w, Worker::SelfUpdate)));
  EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/installer.sh.ran")));
}

TEST_F(ToolsFlowsTest, TheQuietCheckAnnouncesANewerVersionAndAsksTheIndexOncePerDay) {
  system_adb();
  publish("999.0.0");
  MainWindow& w = make();
  ToolsFlows* tools = MainWindowProbe::tools(w);
  tools->quiet_update_check();
  const QString line = QStringLiteral(
                           "INFO Velmora 999.0.0 is available (you have %1) — click the 🔄 Upgrade button "
                           "to update.")
                           .arg(update::current_version());
  ASSERT_TRUE(wait_until([&] { return dock_has(line); }, 10000)) << dock().join('\n').toStdString();
  // The line can appear just before the thread ends. The second check is made only once the worker
  // is idle.
  ASSERT_TRUE(wait_until([&] { return !thread_running(MainWindowProbe::worker(w, Worker::QuietUpdate)); }));
  tools->quiet_update_check();
  // The announcement is repeated from the remembered answer: two lines in the dock, but a single
  // request to the index.
  ASSERT_TRUE(wait_until([&] { return dock().filter(QStringLiteral("999.0.0 is available")).size() == 2; }, 10000));
  EXPECT_EQ(server.count(kIndex), 1u);
}

TEST_F(ToolsFlowsTest, TheStandaloneCopyOnlyChecksTheTools) {
  system_adb();
  managed_copy();
  serve_tools();
  publish("999.0.0");
  MainWindow& w = make();
  count_adb_startups(w);
  MainWindowProbe::tools(w)->set_can_self_update([] { return false; });
  QObject* tile = nullptr;
  // The operation is bound to menu and ribbon actions as well as to the welcome screen's tile; the
  // cast picks out the tile.
  for (QObject* t : MainWindowProbe::triggers(w, QStringLiteral("upgrade_tools_gui")))
    if (qobject_cast<detail::WelcomeTile*>(t)) tile = t;
  ASSERT_NE(tile, nullptr);
  EXPECT_TRUE(qobject_cast<QWidget*>(tile)->isEnabled());
  qobject_cast<detail::WelcomeTile*>(tile)->click();
  EXPECT_TRUE(dock_has(QStringLiteral("INFO Checking adb/scrcpy for updates…")));
  // The managed copy matches the manifest: the up-to-date question.
  ASSERT_TRUE(wait_until([&] { return !prompter.asked.empty(); }, 20000)) << dock().join('\n').toStdString();
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("ADB & Scrcpy Up To Date"));
  // A newer version is published, yet a copy that cannot update itself must not even ask for it.
  EXPECT_EQ(server.count(kIndex), 0u);
  EXPECT_EQ(begun, 0);
}

// ---------------------------------------------------------------------------
// Result handling.

class ToolsResultTest : public ::testing::Test {
 protected:
  // The handlers are called directly with made-up results, so no window, thread or server takes
  // part. Lines sent through log land in sink, those through append in dockl, and the counters
  // show which follow-up steps ran.
  ToolsResultTest() {
    ToolsParts p;
    p.log = [this](const QString& l) { sink << l; };
    p.append = [this](const QString& l) { dockl << l; };
    p.workers = &slots;
    p.start_poll_timer = [this] { ++polls; };
    p.begin_adb_startup = [this] { ++begun; };
    p.version = QStringLiteral("1.2.3");
    flows = std::make_unique<ToolsFlows>(std::move(p));
  }
  QStringList sink, dockl;
  WorkerSlots slots;
  int polls = 0, begun = 0;
  // Declared after the lists, slots and counters its callbacks refer to, and therefore destroyed
  // before them.
  std::unique_ptr<ToolsFlows> flows;
  ScriptedPrompter prompter;
};

// The errors of a record, in the order given.
ToolErrors tool_errors(const std::vector<std::pair<QString, QString>>& items) {
  ToolErrors errors;
  for (const auto& [tool, text] : items) errors.set(tool, text);
  return errors;
}
// A missing path means that the tool did not come out of the download; the reason, if there is
// one, stands in the errors under the tool's name.
FetchRecord fetched(std::optional<QString> adb, std::optional<QString> scrcpy, ToolErrors errors = {}) {
  FetchRecord r;
  r.adb = std::move(adb);
  r.scrcpy = std::move(scrcpy);
  r.errors = std::move(errors);
  return r;
}
// The note chooses the wording of the summary line ("already-ensured", "up-to-date" or
// "installed"), while the paths give the "ready" lines.
EnsureRecord ensured(const QString& note, std::optional<QString> adb, std::optional<QString> scrcpy) {
  EnsureRecord r;
  r.note = note;
  r.adb = std::move(adb);
  r.scrcpy = std::move(scrcpy);
  return r;
}

// The box depends on adb alone. A failed scrcpy beside a ready adb gives one warning ending in
// "(adb ready)", whereas a result without an adb path, or a task that raised, also opens "Download
// failed".
TEST_F(ToolsResultTest, DownloadResultsGiveTheirLinesAndTheBoxOnlyWithoutAdb) {
  struct Case {
    const char* name;
    ToolsRecord result;
    QStringList sink, dock;
    bool box;
  };
  const std::vector<Case> cases = {
      {"adb but not scrcpy",
       fetched(QStringLiteral("/t/adb"), std::nullopt, tool_errors({{"scrcpy", "no release for linux"}})),
       {"[WARNING] scrcpy: no release for linux (adb ready)"},
       {"[OK] adb ready: /t/adb"},
       false},
      {"nothing",
       fetched(std::nullopt, std::nullopt, tool_errors({{"adb", "offline"}, {"scrcpy", "offline"}})),
       {"[WARNING] adb: offline; scrcpy: offline"},
       {},
       true},
      {"already ensured",
       ensured(QStringLiteral("already-ensured"), QStringLiteral("/t/adb"), QStringLiteral("/t/scrcpy")),
       {QStringLiteral("[INFO] tools were already checked earlier in this session — use the 🔄 Upgrade button to force "
                       "a fresh check.")},
       {"[OK] adb ready: /t/adb", "[OK] scrcpy ready: /t/scrcpy"},
       false},
      {"up to date",
       ensured(QStringLiteral("up-to-date"), QStringLiteral("/t/adb"), std::nullopt),
       {"[OK] adb / scrcpy already up to date"},
       {"[OK] adb ready: /t/adb"},
       false},
      {"installed",
       ensured(QStringLiteral("installed"), QStringLiteral("/t/adb"), QStringLiteral("/t/s")),
       {"[OK] Tools ready: adb, scrcpy"},
       {"[OK] adb ready: /t/adb", "[OK] scrcpy ready: /t/s"},
       false},
      {"raised", ToolsFailure{QStringLiteral("disk full")}, {"[WARNING] download: disk full"}, {}, true},
  };
  for (const Case& c : cases) {
    sink.clear();
    dockl.clear();
    prompter.asked.clear();
    flows->tools_done(c.result);
    EXPECT_EQ(sink, c.sink) << c.name;
    EXPECT_EQ(dockl, c.dock) << c.name;
    EXPECT_EQ(!prompter.asked.empty(), c.box) << c.name;
    if (c.box) {
      EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Download failed")) << c.name;
    }
  }
  // One adb start-up and one start of the poll timer for each result, the failed ones included, so
  // a failed download does not leave the window without its device list polling.
  EXPECT_EQ(begun, static_cast<int>(cases.size()));
  EXPECT_EQ(polls, static_cast<int>(cases.size()));
}

TEST_F(ToolsResultTest, UpgradeResults) {
  // Everything current: the question, Yes preselected; No starts nothing.
  prompter.push_button(QMessageBox::No);
  UpgradeRecord current;
  current.checks.adb.installed = QStringLiteral("35.0.2");
  current.checks.adb.latest = QStringLiteral("35.0.2");
  // An unsupported tool gets no line of its own, so the dock shows adb only.
  current.checks.scrcpy.supported = false;
  current.up_to_date = true;
  flows->upgrade_done(current);
  EXPECT_EQ(dockl, QStringList{QStringLiteral("[OK] adb: installed 35.0.2 · latest 35.0.2")});
  EXPECT_EQ(sink, QStringList{QStringLiteral("[OK] adb & scrcpy match latest upstream versions.")});
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("ADB & Scrcpy Up To Date"));
  EXPECT_EQ(prompter.asked[0].text, QStringLiteral("ADB and Scrcpy match the latest upstream versions (ADB 35.0.2).\n\n"
                                                   "Would you like to force a clean re-download and re-install from "
                                                   "Google & GitHub now?"));
  EXPECT_EQ(begun, 0) << "no adb server start-up after an up-to-date answer";
  EXPECT_EQ(slots.get(Worker::ToolsDownload), nullptr);

  // adb updated while a custom adb is set.
  sink.clear();
  dockl.clear();
  prompter.asked.clear();
  // The padding checks that the setting is trimmed: the warning below names /opt/my/adb without
  // the spaces.
  settings::set(QStringLiteral("adb_path"), Json("  /opt/my/adb  "));
  ::unsetenv("VELMORA_ADB");
  UpgradeRecord updated;
  updated.checks.adb.installed = QStringLiteral("34.0.0");
  updated.checks.adb.latest = QStringLiteral("35.0.2");
  updated.checks.scrcpy.supported = false;
  updated.updated = {{QStringLiteral("adb"), QStringLiteral("/home/u/.velmora/tools/platform-tools/adb")}};
  // An error of one tool does not hide the success of the other: scrcpy is logged as a warning,
  // while the box still says "Updated" and lists adb alone.
  updated.errors = tool_errors({{"scrcpy", "feed said 403"}});
  flows->upgrade_done(updated);
  EXPECT_EQ(sink, (QStringList{QStringLiteral("[OK] updated adb → /home/u/.velmora/tools/platform-tools/adb"),
                               QStringLiteral("[WARNING] scrcpy: feed said 403"),
                               QStringLiteral("[WARNING] a custom adb path is set (/opt/my/adb) and takes precedence "
                                              "over the freshly downloaded adb — clear it in Settings → Tools (or "
                                              "unset VELMORA_ADB) to use the update.")}));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Updated"));
  EXPECT_EQ(prompter.asked[0].text, QStringLiteral("Updated: adb"));
  EXPECT_EQ(begun, 1);
  // Settings outlive the test, so the custom path is taken out again before it can affect another
  // one.
  settings::set(QStringLiteral("adb_path"), Json(""));
}

// An upgrade task that failed as a whole says why, and names no check, no
// update and no box.
TEST_F(ToolsResultTest, AnUpgradeTaskThatFailedSaysWhyAndNothingElse) {
  flows->upgrade_done(ToolsFailure{QStringLiteral("disk full")});
  EXPECT_EQ(sink, QStringList{QStringLiteral("[WARNING] download: disk full")});
  EXPECT_EQ(dockl, QStringList{});
  EXPECT_TRUE(prompter.asked.empty());
  // The adb start-up and the poll timer follow a failed task too, in contrast to the up-to-date
  // answer, which starts no adb.
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(polls, 1);
}

TEST_F(ToolsResultTest, SelfUpdateResultsWithoutAnErrorTextAndWithToolErrors) {
  // A default result is neither ok nor does it carry an error text, so the message falls back to
  // "unknown error".
  flows->on_self_update_done(update::UpgradeResult());
  EXPECT_EQ(sink, QStringList{QStringLiteral("[ERROR] update failed: unknown error")});
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_TRUE(prompter.asked[0].text.startsWith(QStringLiteral("Could not update automatically:\n\nunknown error\n")));
  sink.clear();
  prompter.asked.clear();

  int quits = 0;
  flows->set_quit([&quits] { ++quits; });
  update::UpgradeResult done;
  done.ok = true;
  done.new_version = QStringLiteral("2.0.0");
  done.adb = QStringLiteral("35.0.2");
  // Tool errors do not turn the update into a failure: the warning is logged first, and then the
  // success line, the box and the quit follow as usual.
  done.tools_errors = Json::object({{"scrcpy", "gone"}});
  flows->on_self_update_done(done);
  // Handling a success schedules the restart. This fixture has no TearDown and sets no spawner, so
  // the restart is cancelled here before it can reach the end of the process.
  update::cancel_relaunch();
  EXPECT_EQ(sink, (QStringList{QStringLiteral("[WARNING] scrcpy refresh failed: gone"),
                               QStringLiteral("[OK] Updated to Velmora 2.0.0  ·  adb 35.0.2. Restarting…")}));
  ASSERT_EQ(prompter.asked.size(), 1u);
  EXPECT_EQ(prompter.asked[0].title, QStringLiteral("Updated"));
  EXPECT_EQ(prompter.asked[0].text,
            QStringLiteral("Updated to Velmora 2.0.0.\nLatest tools: adb 35.0.2.\n\nVelmora will now restart."));
  EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace velmora::gui
