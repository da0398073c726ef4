/*
 * Looks up the newest released version, upgrades the package by running installer commands, and
 * starts the application again. The upgrade runs its steps in turn, then starts the program's own
 * executable as a child that prints one marked JSON line, because this process still runs the old
 * code; that line supplies the new version and the tool results. Checks pass through a small cache
 * file, so the index is not asked every time. The replaceable parts (cache path, tool refresh,
 * spawner, restart command, superuser answer) sit in one mutex-guarded state and are copied out
 * before use, while the restart flag has no lock and belongs to one thread.
 */
#include "velmora/tools/update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "velmora/config.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"
#include "velmora/toolsdl/http.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"
#include "velmora/version.h"

namespace velmora::update {

using util::Json;
using namespace std::chrono_literals;

namespace {

const QString INDEX_URL_KEY = QStringLiteral("update_index_url");
const QString INSTALLER_KEY = QStringLiteral("update_installer_command");
constexpr int ERROR_TAIL = 600;
constexpr auto INSTALLER_TIMEOUT = 600s;

// Everything a setter can replace. Callbacks are copied out under the mutex and called after it is
// released: the mutex is not recursive, so a callback that used one of the setters here would
// otherwise lock up.
struct State {
  std::mutex mutex;
  std::optional<QString> cache_path;
  ToolRefresh tool_refresh;
  std::optional<std::vector<std::string>> relaunch_argv;
  std::function<bool(const std::vector<std::string>&)> spawner;
  std::optional<bool> superuser;
};
// Built on first use, which also fixes when it is destroyed relative to the exit hook;
// relaunch_on_exit relies on that.
State& state() {
  static State s;
  return s;
}

// The restart flag and whether the exit hook is registered: one thread only.
bool g_relaunch_scheduled = false;
// Stays true after cancel_relaunch, since std::atexit offers no way to take a hook back; the hook
// looks at the flag above instead.
bool g_exit_hook_registered = false;

// Wall-clock time, because the stamp is written to the cache file and compared by later processes,
// which a clock counting from process or system start could not serve.
double now_seconds() {
  const auto t = platform::clock().wall_now().time_since_epoch();
  return std::chrono::duration<double>(t).count();
}

// For messages only: words are joined with single spaces and not quoted. The commands themselves
// are run from their word vectors.
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& w : argv) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// The running program. After the package manager has replaced its file,
// Linux names the old, unlinked one "<path> (deleted)"; the new one sits at
// the path itself.
std::string running_program(std::string exe) {
  static const std::string deleted = " (deleted)";
  // The strict size comparison leaves a name that consists of the suffix alone as it is.
  // "/usr/bin/velmora (deleted)" becomes "/usr/bin/velmora", where the upgraded file is found.
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
    exe.resize(exe.size() - deleted.size());
  }
  return exe.empty() ? std::string("velmora") : exe;
}

void report_progress(const ProgressFn& progress, const QString& line) {
  if (!progress) return;
  try {
    progress(line);
  } catch (...) {
    // A failing progress sink never stops the upgrade.
  }
}

// Writes out pending settings before a new process starts, so that it reads the current ones.
// Failures are swallowed, because a restart with slightly old settings is better than none.
void flush_user_state() {
  try {
    settings::flush_pending();
  } catch (...) {
    // The new process then reads what was last written.
  }
}

bool start_restart_process() {
  std::function<bool(const std::vector<std::string>&)> spawner;
  {
    std::lock_guard lock(state().mutex);
    // The lock must end with this block: relaunch_command() below takes the same mutex.
    spawner = state().spawner;
  }
  const auto argv = relaunch_command();
  return spawner ? spawner(argv) : spawn_detached(argv);
}

extern "C" void relaunch_at_exit() {
  if (!g_relaunch_scheduled) return;
  // Cleared before the work, so the restart is attempted once at most. The catch below is needed
  // because an exception leaving an exit handler ends the process through std::terminate.
  g_relaunch_scheduled = false;
  try {
    flush_user_state();
    start_restart_process();
  } catch (...) {
    // The user starts the application again.
  }
}

}  // namespace

QString current_version() {
  const QString v = QString::fromUtf8(VERSION).trimmed();
  return v.isEmpty() ? QStringLiteral("0") : v;
}

QString index_url() { return settings::get_text(INDEX_URL_KEY).trimmed(); }

QString index_name() {
  const QString host = QUrl(index_url()).host();
  return host.isEmpty() ? QStringLiteral("the package index") : host;
}

std::optional<QString> index_latest(double timeout_seconds) {
  const QString url = index_url();
  if (url.isEmpty()) return std::nullopt;
  try {
    toolsdl::HttpOptions options;
    // Seconds become whole milliseconds, cut off rather than rounded: 6.0 gives 6000.
    options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    options.headers.emplace_back("User-Agent", "Velmora");
    const toolsdl::HttpResponse response = toolsdl::http_get(url, options);
    if (response.status < 200 || response.status > 299) return std::nullopt;
    const Json doc = util::json_parse(response.body.toStdString());
    if (!doc.is_object()) return std::nullopt;
    const auto info = doc.find("info");
    if (info == doc.end() || !info->is_object()) return std::nullopt;
    auto version = util::json_string(*info, "version");
    if (!version || version->trimmed().isEmpty()) return std::nullopt;
    return version->trimmed();
  } catch (...) {
    return std::nullopt;
  }
}

// Compares number sequences, not text: "1.10.0" gives {1, 10, 0} and is newer than "1.9.3", while
// "1.2" is padded to {1, 2, 0} and equals "1.2.0". A suffix does not count, so "2.0.0-rc1" equals
// "2.0.0". Without `current`, the running version is used.
bool is_newer(const std::optional<QString>& latest, const std::optional<QString>& current) {
  if (!latest || latest->trimmed().isEmpty()) return false;
  const QString running = current ? *current : current_version();
  return parse_version(*latest) > parse_version(running);
}

bool can_self_update() {
#ifdef VELMORA_STANDALONE
  return false;
#else
  return true;
#endif
}

std::optional<QString> check() {
  if (!can_self_update()) return std::nullopt;
  auto latest = index_latest();
  if (is_newer(latest)) return latest;
  return std::nullopt;
}

QString check_cache_path() {
  {
    std::lock_guard lock(state().mutex);
    if (state().cache_path) return *state().cache_path;
  }
  return user_path(QStringLiteral("update-check.json"));
}

void set_check_cache_path(const std::optional<QString>& path) {
  std::lock_guard lock(state().mutex);
  state().cache_path = path;
}

// Answers from the cache file while it is fresh, else asks the index and rewrites the file. The
// stored value is the index's version, not the verdict, so it is compared with the running version
// on each call and stops being reported once that version runs.
std::optional<QString> check_cached(double max_age_seconds) {
  if (!can_self_update()) return std::nullopt;
  const QString path = check_cache_path();
  // A fresh cache answers without asking the index.
  {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      try {
        const Json cached = util::json_parse(file.readAll().toStdString());
        if (cached.is_object()) {
          // A record without a stamp keeps 0, which makes its age the whole time since the clock's
          // epoch and so stale under the default limit. A stamp of another type rejects the
          // record.
          double ts = 0;
          const auto t = cached.find("ts");
          bool shaped = true;
          if (t != cached.end()) {
            if (t->is_number()) {
              ts = t->get<double>();
            } else {
              shaped = false;
            }
          }
          const auto latest = cached.find("latest");
          if (latest != cached.end() && !latest->is_string() && !latest->is_null()) shaped = false;
          const double age = now_seconds() - ts;
          // A time stamp from the future (a clock set back) is stale.
          if (shaped && age >= 0 && age < max_age_seconds) {
            std::optional<QString> version;
            if (latest != cached.end() && latest->is_string()) version = util::json_qstring(*latest);
            if (is_newer(version)) return version;
            return std::nullopt;
          }
        }
      } catch (...) {
        // Malformed: asked again below.
      }
    }
  }
  const auto looked_up = index_latest();
  // A failed look-up leaves the file untouched, so the next call asks again instead of remembering
  // the failure for a day.
  if (looked_up) {
    try {
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile out(path);
      if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Json record = Json::object();
        record["ts"] = now_seconds();
        record["latest"] = looked_up->toStdString();
        out.write(QByteArray::fromStdString(util::json_line(record)));
      }
    } catch (...) {
      // An ordinary cache: a failed write only means asking again next time.
    }
  }
  if (is_newer(looked_up)) return looked_up;
  return std::nullopt;
}

std::vector<std::string> default_upgrade_command() { return platform::package_upgrade_command("velmora"); }

std::vector<std::vector<std::string>> default_upgrade_steps() {
  std::vector<std::vector<std::string>> steps;
  // apt-get installs what its lists last saw: without the refresh, a newer
  // release on the index would be "already the newest version".
  auto refresh = platform::package_index_refresh_command();
  if (!refresh.empty()) steps.push_back(std::move(refresh));
  steps.push_back(default_upgrade_command());
  return steps;
}

void set_superuser_for_tests(const std::optional<bool>& superuser) {
  std::lock_guard lock(state().mutex);
  state().superuser = superuser;
}

bool may_run_default_installer() {
  if (!platform::package_manager_needs_superuser()) return true;
  std::optional<bool> superuser;
  {
    // Read only when the package manager needs the superuser; elsewhere the answer is true
    // whatever a test has set.
    std::lock_guard lock(state().mutex);
    superuser = state().superuser;
  }
  return superuser.value_or(platform::is_superuser());
}

// A null setting means the default. Other values must be a non-empty array of strings whose first
// word is not empty; an empty array, a plain string and ["tool", 3] all reach the same exception.
std::vector<std::string> upgrade_command() {
  const Json value = settings::get(INSTALLER_KEY);
  if (value.is_null()) return default_upgrade_command();
  std::vector<std::string> argv;
  if (value.is_array() && !value.empty()) {
    for (const auto& word : value) {
      if (!word.is_string()) {
        // Drops the words gathered so far, so that the check after the loop rejects the whole list
        // rather than running a shortened command.
        argv.clear();
        break;
      }
      argv.push_back(word.get<std::string>());
    }
  }
  if (argv.empty() || argv.front().empty()) {
    throw std::invalid_argument("the setting update_installer_command must be a list of words, the program first");
  }
  return argv;
}

// Runs the installer steps, then reads the outcome from a fresh process. Failures come back in
// result.error with ok left false. Once the steps have succeeded ok stays true, and trouble with
// the tools goes to tools_errors only.
UpgradeResult run_upgrade(const ProgressFn& progress) {
  UpgradeResult result;
  result.old_version = current_version();
  if (!can_self_update()) {
    result.error = QStringLiteral("The standalone executable is running; it cannot replace itself. Upgrade with: ") +
                   QString::fromStdString(joined(default_upgrade_command()));
    return result;
  }
  // The configured installer is one command; the default one the package
  // manager's steps.
  std::vector<std::vector<std::string>> steps;
  const bool default_installer = settings::get(INSTALLER_KEY).is_null();
  try {
    steps = default_installer ? default_upgrade_steps() : std::vector<std::vector<std::string>>{upgrade_command()};
  } catch (const std::exception& e) {
    result.error = QString::fromStdString(e.what());
    return result;
  }
  // The last step is the upgrade itself in both cases, so its program is the one named in the
  // messages.
  const QString installer = QString::fromStdString(steps.back().front());
  // Only the default installer is checked for root. A configured one is started as it is, and a
  // lack of rights shows up as its own failure.
  if (default_installer && !may_run_default_installer()) {
    // apt-get would only say that it cannot take its lock.
    QStringList commands;
    // Each step gets its own sudo, since a sudo in front of the first command would not cover the
    // one after "&&".
    for (const auto& step : steps) commands << QStringLiteral("sudo ") + QString::fromStdString(joined(step));
    result.error = QStringLiteral("Upgrading Velmora with %1 needs root. Run: %2")
                       .arg(installer, commands.join(QStringLiteral(" && ")));
    return result;
  }
  report_progress(
      progress,
      QStringLiteral("Upgrading Velmora from %1 with the package installer (%2)…").arg(index_name(), installer));
  // The order matters and the first failure returns, so the upgrade is not tried after a failed
  // index refresh.
  for (const auto& argv : steps) {
    platform::ProcessOptions options;
    options.argv = argv;
    // With no input to read, an installer that asks a question gets end of file instead of waiting
    // for an answer nobody can give.
    options.stdin_mode = platform::Input::Null;
    platform::RunOptions run_options;
    // The limit applies to each step on its own, so two steps may take up to 1200 s together.
    run_options.timeout = INSTALLER_TIMEOUT;
    platform::RunResult run;
    try {
      run = platform::run(options, run_options);
    } catch (const std::exception& e) {
      result.error = QString::fromStdString(e.what());
      return result;
    }
    if (run.timed_out) {
      result.error = QStringLiteral("the package installer did not finish within %1 s").arg(INSTALLER_TIMEOUT.count());
      return result;
    }
    if (run.exit_code != 0) {
      // Standard error is preferred, then standard output, then a text with the exit code, so the
      // error is never empty.
      QString text = util::decode_utf8(run.err).trimmed();
      if (text.isEmpty()) text = util::decode_utf8(run.out).trimmed();
      if (text.isEmpty()) text = QStringLiteral("the package installer failed (exit code %1)").arg(run.exit_code);
      // Keeps the end of the text: of 1000 characters the first 400 are dropped.
      result.error = text.right(ERROR_TAIL);
      return result;
    }
  }
  result.ok = true;
  report_progress(progress, QStringLiteral("Updating adb + scrcpy…"));
  const Json report = fresh_report(true, 900.0);
  // Falls back to the old version when the report is empty or has no version, so new_version holds
  // a value when it is dereferenced below.
  result.new_version = util::json_string(report, "version").value_or(result.old_version);
  result.adb = util::json_string(report, "adb");
  result.scrcpy = util::json_string(report, "scrcpy");
  report_progress(progress, QStringLiteral("Velmora upgraded to ") + *result.new_version + QStringLiteral("."));
  if (report.is_object()) {
    const auto errors = report.find("errors");
    if (errors != report.end() && errors->is_object() && !errors->empty()) {
      result.tools_errors = *errors;
      for (const auto& [name, error] : errors->items()) {
        const QString message = error.is_string() ? util::json_qstring(error) : QString::fromStdString(error.dump());
        report_progress(progress, QStringLiteral("[WARNING] ") + QString::fromStdString(name) +
                                      QStringLiteral(" update failed: ") + message);
      }
    }
  }
  return result;
}

// ---- the fresh report ----

void set_tool_refresh(ToolRefresh refresh) {
  std::lock_guard lock(state().mutex);
  state().tool_refresh = std::move(refresh);
}

// The record has its four basic keys from the start, so each early return still gives a complete
// one. "updated" is added only when a refresh was asked for and did not throw.
Json build_report(bool refresh_tools) {
  Json record = Json::object();
  record["version"] = nullptr;
  record["adb"] = nullptr;
  record["scrcpy"] = nullptr;
  record["errors"] = Json::object();
  const QString version = current_version();
  // "0" is what current_version() gives for an unreadable version; it is reported as an error and
  // "version" stays null.
  if (version == QStringLiteral("0")) {
    record["errors"]["velmora"] = "the installed version could not be read";
  } else {
    record["version"] = version.toStdString();
  }
  ToolRefresh refresh;
  {
    std::lock_guard lock(state().mutex);
    refresh = state().tool_refresh;
  }
  if (!refresh) {
    record["errors"]["tools"] = "the tool refresh is not available in this build";
    return record;
  }
  try {
    // Called without the lock, as it may download for a long time. If it throws, no outcome
    // exists, so adb and scrcpy stay null and only the error is recorded.
    ToolRefreshOutcome outcome = refresh(refresh_tools);
    for (const auto& [name, error] : outcome.errors) record["errors"][name.toStdString()] = error.toStdString();
    if (outcome.adb) record["adb"] = outcome.adb->toStdString();
    if (outcome.scrcpy) record["scrcpy"] = outcome.scrcpy->toStdString();
    if (refresh_tools) {
      std::vector<std::string> updated;
      for (const auto& name : outcome.updated) updated.push_back(name.toStdString());
      std::sort(updated.begin(), updated.end());
      record["updated"] = updated;
    }
  } catch (const std::exception& e) {
    record["errors"]["tools"] = e.what();
  } catch (...) {
    record["errors"]["tools"] = "the tool refresh failed";
  }
  return record;
}

std::string report_line(const std::vector<std::string>& words) {
  const bool refresh = std::find(words.begin(), words.end(), "--refresh-tools") != words.end();
  return std::string(REPORT_MARK) + util::json_line(build_report(refresh)) + "\n";
}

std::vector<std::string> report_command(bool refresh_tools) {
  std::vector<std::string> argv = {running_program(platform::executable_path()), REPORT_COMMAND};
  if (refresh_tools) argv.emplace_back("--refresh-tools");
  return argv;
}

// Goes line by line and ignores whatever the child printed before the marker. For "note\n"
// followed by the marker line, the first line ends at 4 and the search goes on at 5. The first
// marker line decides: if its JSON is bad, the result is an empty object and later lines are not
// tried.
Json parse_report(const std::string& output) {
  std::size_t start = 0;
  const std::string mark = REPORT_MARK;
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // Removes the carriage return of a Windows line ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(mark, 0) == 0) {
      try {
        Json record = util::json_parse(line.substr(mark.size()));
        return record.is_object() ? record : Json::object();
      } catch (...) {
        return Json::object();
      }
    }
    // When no line break is left, end is the output's size, so start moves past it and the loop
    // stops.
    start = end + 1;
  }
  return Json::object();
}

// Runs report_command() and parses its standard output. The exit code is not looked at: a child
// that printed its marker line and then failed still counts. Callers see each failure as an empty
// object, never as an exception.
Json fresh_report(bool refresh_tools, double timeout_seconds) {
  try {
    platform::ProcessOptions options;
    options.argv = report_command(refresh_tools);
    options.stdin_mode = platform::Input::Null;
    platform::RunOptions run_options;
    run_options.timeout = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    const platform::RunResult run = platform::run(options, run_options);
    if (run.timed_out || run.cancelled) return Json::object();
    return parse_report(std::string(run.out.begin(), run.out.end()));
  } catch (...) {
    return Json::object();
  }
}

// Asks a new process because current_version() keeps giving the version this process was built
// with. The tools are not refreshed, hence the short limit of 30 s.
std::optional<QString> installed_version_fresh() { return util::json_string(fresh_report(false, 30.0), "version"); }

// ---- restart ----

std::vector<std::string> relaunch_command() {
  {
    std::lock_guard lock(state().mutex);
    if (state().relaunch_argv) return *state().relaunch_argv;
  }
#ifdef VELMORA_STANDALONE
  return {running_program(platform::executable_path())};
#else
  return {running_program(windowless_runtime()), "gui"};
#endif
}

void set_relaunch_command(const std::optional<std::vector<std::string>>& argv) {
  std::lock_guard lock(state().mutex);
  state().relaunch_argv = argv;
}

// Returns true or throws; false can come only from a replacement spawner. Both restart paths catch
// the exception.
bool spawn_detached(const std::vector<std::string>& argv) {
  platform::ProcessOptions options;
  options.argv = argv;
  options.stdin_mode = platform::Input::Null;
  options.stdout_mode = platform::Output::Null;
  options.stderr_mode = platform::Output::Null;
  options.detached = true;
  platform::ChildProcess::start(options);  // a detached child outlives its object
  return true;
}

void set_spawner(std::function<bool(const std::vector<std::string>&)> spawner) {
  std::lock_guard lock(state().mutex);
  state().spawner = std::move(spawner);
}

// Schedules the restart for the normal end of the process (a return from main or std::exit);
// std::abort does not run exit hooks. Schedule, cancel, schedule registers the hook once and only
// sets the flag again. False means that the hook could not be registered and nothing is scheduled.
bool relaunch_on_exit() {
  if (g_relaunch_scheduled) return true;
  if (!g_exit_hook_registered) {
    // What the exit hook uses is built before the hook is registered, so
    // that it is torn down only after the hook has run.
    (void)state();
    flush_user_state();
    if (std::atexit(relaunch_at_exit) != 0) return false;
    g_exit_hook_registered = true;
  }
  g_relaunch_scheduled = true;
  return true;
}

void cancel_relaunch() { g_relaunch_scheduled = false; }

bool relaunch_scheduled() { return g_relaunch_scheduled; }

// Starts the new process at once, while this one still runs; relaunch_on_exit is the way to start
// it only as this one ends. A failure to start gives false.
bool relaunch() {
  try {
    flush_user_state();
    return start_restart_process();
  } catch (...) {
    return false;
  }
}

}  // namespace velmora::update
