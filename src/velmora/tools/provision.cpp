/*
 * Puts adb and scrcpy into the application's own tools folder, on request, automatically once per
 * process, or as an upgrade. fetch_tools downloads the chosen tools and gathers failures per tool
 * in a record; ensure_tools calls it only for managed copies that are absent and leaves a version
 * stamp on success. check_updates compares installed with latest versions, and upgrade_tools acts
 * on that result with forced downloads. One process-wide state behind a mutex remembers that the
 * automatic attempt has run and which errors it met, so that the hook set by
 * install_adb_provisioning can still report them later.
 */
#include "velmora/tools/provision.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <mutex>

#include "velmora/core/handler_options.h"
#include "velmora/exceptions.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"
#include "velmora/version.h"

namespace velmora {

namespace {

using util::qs;
using util::ss;

// An absent value becomes null, so its key still appears in the record's JSON.
util::Json opt_json(const std::optional<QString>& v) { return v ? util::to_json(*v) : util::Json(nullptr); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A callback whose failure must not reach the caller.
void call_quietly(const NoticeCallback& f, const QString& text) {
  if (!f) return;
  try {
    f(text);
  } catch (...) {
  }
}

// The mutex is not recursive and is held while callbacks run, so a notify or progress callback
// that calls ensure_tools or first_ensure_errors on the same thread would deadlock.
struct EnsureState {
  std::mutex lock;  // held for the whole of ensure_tools, downloads included
  bool ensured = false;
  // What the call that did the work met: later callers of the process (a
  // handler that misses adb after the command line's own fetch) can still
  // say why the tools are missing.
  ToolErrors first_errors;
};
// Allocated once and never freed, so the mutex stays usable while static objects are destroyed at
// exit.
EnsureState& ensure_state() {
  static auto* s = new EnsureState();
  return *s;
}

}  // namespace

// ---- records ----

void ToolErrors::set(const QString& key, const QString& text) {
  // Keys stay unique: a second error for a key replaces the text but keeps the first position. A
  // linear search keeps insertion order, which a map would lose.
  for (auto& [k, v] : items_) {
    if (k == key) {
      v = text;
      return;
    }
  }
  items_.emplace_back(key, text);
}

std::optional<QString> ToolErrors::get(const QString& key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return v;
  return std::nullopt;
}

util::Json ToolErrors::to_json() const {
  util::Json j = util::Json::object();
  for (const auto& [k, v] : items_) j[ss(k)] = ss(v);
  return j;
}

util::Json EnsureRecord::to_json() const {
  util::Json j = util::Json::object();
  j["note"] = ss(note);
  j["adb"] = opt_json(adb);
  j["scrcpy"] = opt_json(scrcpy);
  j["errors"] = errors.to_json();
  return j;
}

util::Json FetchRecord::to_json() const {
  util::Json j = util::Json::object();
  j["adb"] = opt_json(adb);
  j["scrcpy"] = opt_json(scrcpy);
  j["errors"] = errors.to_json();
  return j;
}

util::Json ToolVersionCheck::to_json() const {
  util::Json j = util::Json::object();
  j["installed"] = opt_json(installed);
  j["latest"] = opt_json(latest);
  // Three states reach the JSON: true, false, and null when the answer could not be determined.
  j["upgrade"] = upgrade ? util::Json(*upgrade) : util::Json(nullptr);
  j["path"] = opt_json(path);
  j["system"] = opt_json(system);
  j["supported"] = supported;
  return j;
}

util::Json VersionCheck::to_json() const {
  util::Json j = util::Json::object();
  j["adb"] = adb.to_json();
  j["scrcpy"] = scrcpy.to_json();
  return j;
}

util::Json UpgradeRecord::to_json() const {
  util::Json j = util::Json::object();
  j["checks"] = checks.to_json();
  util::Json u = util::Json::object();
  for (const auto& [k, v] : updated) u[ss(k)] = ss(v);
  j["updated"] = u;
  j["errors"] = errors.to_json();
  j["up_to_date"] = up_to_date;
  j["unknown"] = util::to_json(unknown);
  return j;
}

// ---- internals ----

namespace provision {

// An unreadable or absent stamp gives an empty string. It cannot match pkg_version, which is never
// empty, so ensure_tools then does its full check.
QString read_stamp() {
  QFile f(QDir(tools_dir()).filePath(QString::fromLatin1(toolsdl::STAMP_FILE)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).trimmed();
}

// Failures are swallowed because the stamp is only a shortcut: without it the next process checks
// the managed copies again, and downloads nothing if they are present.
void write_stamp(const QString& version) {
  try {
    toolsdl::ensure_tools_dir();
    QFile f(QDir(tools_dir()).filePath(QString::fromLatin1(toolsdl::STAMP_FILE)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(version.toUtf8());
  } catch (...) {
  }
}

QString pkg_version() {
  const QString v = QString::fromLatin1(VERSION).trimmed();
  return v.isEmpty() ? QStringLiteral("0") : v;
}

// Without an installed version the answer is true even when the latest is unknown; this includes a
// copy whose version could not be read. With 35.0.2 installed, a latest of 36.0.0 gives true,
// 35.0.2 gives false, and an unknown latest gives nothing.
std::optional<bool> decide(const std::optional<QString>& installed, const std::optional<QString>& latest) {
  if (!installed) return true;
  if (!latest) return std::nullopt;
  return parse_version(*latest) > parse_version(*installed);
}

// The match is case-sensitive on purpose of the result: adb prints its protocol line as "version
// 1.0.41" and the release as "Version 35.0.2-12147458", and only the second matches, giving
// "35.0.2".
std::optional<QString> parse_adb_version_text(const QString& output) {
  static const QRegularExpression re(QStringLiteral("Version\\s+(\\d+\\.\\d+\\.\\d+)"));
  const auto m = re.match(output);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

// The third number is optional: "scrcpy 3.1" gives "3.1" and "scrcpy 2.3.1" gives "2.3.1".
std::optional<QString> parse_scrcpy_version_text(const QString& output) {
  static const QRegularExpression re(QStringLiteral("scrcpy\\s+(\\d+\\.\\d+(?:\\.\\d+)?)"));
  const auto m = re.match(output);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

void reset_ensure_for_tests() {
  auto& s = ensure_state();
  std::lock_guard lock(s.lock);
  s.ensured = false;
  s.first_errors = {};
}

// Returns a copy taken under the lock, so a call made while ensure_tools is downloading waits
// until that has finished.
ToolErrors first_ensure_errors() {
  auto& s = ensure_state();
  std::lock_guard lock(s.lock);
  return s.first_errors;
}

}  // namespace provision

// ---- versions ----

std::optional<QString> installed_adb_version(const std::optional<QString>& adb_path) {
  // Without a path the normal tool search picks the copy. A failed search, a failed run and
  // unrecognised output all end as nothing, so callers need no handler.
  try {
    const std::string adb = adb_path ? ss(*adb_path) : find_adb();
    return provision::parse_adb_version_text(QString::fromLocal8Bit(adb_version_output(adb).c_str()));
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<QString> installed_scrcpy_version(const std::optional<QString>& scrcpy_path) {
  try {
    const std::string scrcpy = scrcpy_path ? ss(*scrcpy_path) : find_scrcpy();
    platform::ProcessOptions p;
    p.argv = {scrcpy, "--version"};
    platform::RunOptions r;
    // Bounds the wait for a program that hangs; a timeout counts as an unknown version, whatever
    // was printed before it.
    r.timeout = std::chrono::seconds(15);
    const platform::RunResult res = platform::run(p, r);
    if (res.timed_out) return std::nullopt;
    const auto text = [](const platform::Bytes& b) { return util::decode_local(b); };
    const QString out = text(res.out);
    // Standard error is consulted only when standard output is completely empty, not when it
    // merely lacks a version.
    return provision::parse_scrcpy_version_text(out.isEmpty() ? text(res.err) : out);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<QString> latest_adb_version() {
  try {
    return latest_adb_archive().version;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<QString> latest_scrcpy_version() {
  try {
    const toolsdl::ReleaseInfo info = toolsdl::github_release();
    // A stale document is good enough to choose a download, never to say
    // which version is current.
    if (!info.authoritative) return std::nullopt;
    const auto it = info.document.find("tag_name");
    if (it == info.document.end() || !it->is_string()) return std::nullopt;
    QString tag = qs(it->get<std::string>());
    // Leading v letters are dropped so the tag compares with the installed version: "v3.1" becomes
    // "3.1", and a tag of only "v" gives nothing.
    int i = 0;
    while (i < tag.size() && (tag[i] == u'v' || tag[i] == u'V')) ++i;
    tag = tag.mid(i);
    if (tag.isEmpty()) return std::nullopt;
    return tag;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- the switch ----

bool auto_fetch_enabled() {
  // Downloads are on unless the variable holds one of the listed words, compared trimmed and
  // without case: " OFF " disables, while unset or "1" leaves them on.
  const std::optional<std::string> v = platform::getenv("VELMORA_AUTO_FETCH");
  if (!v) return true;
  const QString word = qs(*v).trimmed().toLower();
  static const QStringList off{"0", "false", "no", "off", ""};
  return !off.contains(word);
}

// ---- explicit download ----

FetchRecord fetch_tools(const FetchOptions& options) {
  FetchRecord record;
  // Counts the requested tools for the stage labels. With both, they read (1/2) and (2/2); with
  // scrcpy alone, (1/1), since one arg call fills both %1 places.
  const int total = (options.adb ? 1 : 0) + (options.scrcpy ? 1 : 0);
  ToolDownloadOptions d;
  d.force = options.force;
  d.on_progress = options.on_progress;
  d.allow_unverified = options.allow_unverified;
  d.on_warning = options.on_warning;
  bool downloaded = false;
  if (options.adb) {
    call_quietly(options.on_stage, QStringLiteral("platform-tools / adb (1/%1)").arg(total));
    try {
      // Must be read before the download, because afterwards a managed copy exists either way and
      // a new one could not be told from an old one.
      const bool had = managed_adb().has_value();
      record.adb = download_platform_tools(d);
      downloaded = downloaded || options.force || !had;
    } catch (const UserInterrupt&) {
      // An interrupt ends the whole fetch instead of being recorded as an adb error and followed
      // by the scrcpy download.
      throw;
    } catch (const std::exception& e) {
      // One tool's failure is only recorded, so the other still gets its turn; callers must look
      // at errors rather than expect an exception.
      record.errors.set(QStringLiteral("adb"), error_text(e));
    }
  }
  if (options.scrcpy) {
    call_quietly(options.on_stage, QStringLiteral("scrcpy (%1/%1)").arg(total));
    try {
      const bool had = managed_scrcpy().has_value();
      record.scrcpy = download_scrcpy(d);
      downloaded = downloaded || options.force || !had;
    } catch (const UserInterrupt&) {
      throw;
    } catch (const std::exception& e) {
      record.errors.set(QStringLiteral("scrcpy"), error_text(e));
    }
  }
  // A fresh copy in the cache comes first in the tool search from now on,
  // also in this process.
  if (downloaded) clear_tools_cache();
  return record;
}

// ---- the automatic download ----

EnsureRecord ensure_tools(const EnsureOptions& options) {
  auto& state = ensure_state();
  // Held to the end, so a concurrent caller waits for a running download and then sees its result
  // as already-ensured.
  std::lock_guard lock(state.lock);
  EnsureRecord record;
  bool first = false;
  // Paths are looked up afresh on each return, so even a later call reports the copies present
  // now. Only the working call stores its errors; otherwise an already-ensured call would
  // overwrite them with its own empty list.
  const auto finish = [&]() -> EnsureRecord {
    record.adb = managed_adb();
    record.scrcpy = managed_scrcpy();
    if (first) state.first_errors = record.errors;
    return record;
  };
  if (state.ensured) {
    record.note = QStringLiteral("already-ensured");
    return finish();
  }
  first = true;
  // Set before every other check: the first call of a process is the only
  // one that can download, whatever it then finds.
  state.ensured = true;
  if (!auto_fetch_enabled()) {
    record.note = QStringLiteral("disabled");
    return finish();
  }
  try {
    const bool covers_scrcpy = options.scrcpy && scrcpy_download_supported();
    // The stamp alone is not enough: the managed copies must still exist, so a deleted one is
    // fetched again. When scrcpy is not requested or has no download for this system, its absence
    // does not matter.
    if (provision::read_stamp() == provision::pkg_version() && managed_adb() && (!covers_scrcpy || managed_scrcpy())) {
      record.note = QStringLiteral("stamped");
      return finish();
    }
    record.note = QStringLiteral("up-to-date");
    const bool want_adb = !managed_adb();
    const bool want_scrcpy = covers_scrcpy && !managed_scrcpy();
    if (want_adb || want_scrcpy) {
      // Set before the fetch, so this note means a download was attempted; errors tells whether it
      // worked.
      record.note = QStringLiteral("installed");
      if (options.notify) {
        const QString what = want_adb && want_scrcpy ? QStringLiteral("platform-tools + scrcpy")
                             : want_adb              ? QStringLiteral("platform-tools")
                                                     : QStringLiteral("scrcpy");
        // Runs inside the try block: an ordinary exception from notify is recorded under "ensure"
        // and the download is skipped.
        options.notify(
            QStringLiteral("Downloading latest %1 (one-time; set VELMORA_AUTO_FETCH=0 to skip)\u2026").arg(what));
      }
      FetchOptions f;
      f.adb = want_adb;
      f.scrcpy = want_scrcpy;
      f.on_progress = options.on_progress;
      record.errors = fetch_tools(f).errors;
    }
    // Any error withholds the stamp, so if adb arrives but scrcpy fails, the next process takes
    // the full check again and fetches only scrcpy.
    if (managed_adb() && record.errors.empty()) provision::write_stamp(provision::pkg_version());
    toolsdl::sync_scrcpy_adb();
  } catch (const UserInterrupt&) {
    throw;
  } catch (const std::exception& e) {
    record.errors.set(QStringLiteral("ensure"), error_text(e));
  } catch (...) {
    record.errors.set(QStringLiteral("ensure"), QStringLiteral("unexpected error"));
  }
  return finish();
}

// ---- version check and upgrade ----

VersionCheck check_updates() {
  VersionCheck c;
  // Looks only at managed copies for the upgrade decision. With none, installed stays empty and
  // decide answers true, even if the system has its own adb.
  const std::optional<QString> adb = managed_adb();
  const std::optional<QString> scrcpy = managed_scrcpy();
  c.adb.path = adb;
  c.scrcpy.path = scrcpy;
  if (adb) c.adb.installed = installed_adb_version(adb);
  if (scrcpy) c.scrcpy.installed = installed_scrcpy_version(scrcpy);
  c.adb.latest = latest_adb_version();
  c.scrcpy.latest = latest_scrcpy_version();
  c.adb.upgrade = provision::decide(c.adb.installed, c.adb.latest);
  c.scrcpy.upgrade = provision::decide(c.scrcpy.installed, c.scrcpy.latest);
  // Only the managed copies count: a system copy never makes the cache look current.
  if (!adb) c.adb.system = installed_adb_version();
  // No managed copy exists here, so the search without a path can only report one from elsewhere.
  if (!scrcpy) c.scrcpy.system = installed_scrcpy_version();
  c.adb.supported = true;
  c.scrcpy.supported = scrcpy_download_supported();
  return c;
}

UpgradeRecord upgrade_tools(const UpgradeOptions& options) {
  UpgradeRecord record;
  record.checks = options.checks ? *options.checks : check_updates();
  struct Tool {
    QString name;
    // Points into record.checks, which must not be replaced while these entries are in use.
    const ToolVersionCheck* check;
  };
  std::vector<Tool> considered{{QStringLiteral("adb"), &record.checks.adb}};
  if (scrcpy_download_supported()) considered.push_back({QStringLiteral("scrcpy"), &record.checks.scrcpy});
  std::vector<Tool> wanted;
  for (const Tool& t : considered) {
    // Compared with a held true, because testing the optional itself would also accept a held
    // false. True goes to wanted, no answer to unknown, and false to neither.
    if (t.check->upgrade == std::optional<bool>(true)) wanted.push_back(t);
    if (!t.check->upgrade) record.unknown << t.name;
  }
  if (wanted.empty()) {
    if (!record.unknown.isEmpty() && options.notify)
      options.notify(QStringLiteral("couldn't determine the latest %1 version (network / rate limit) \u2014 nothing "
                                    "was changed; try again in a while")
                         .arg(record.unknown.join(u'/')));
    // Nothing to update is not enough to be current: adb unknown and scrcpy false gives up_to_date
    // false, while false for both gives true.
    record.up_to_date = record.unknown.isEmpty();
    return record;
  }
  if (options.notify) {
    QStringList entries;
    for (const Tool& t : wanted)
      entries << t.name + u' ' + t.check->installed.value_or(QStringLiteral("none")) + QStringLiteral("\u2192") +
                     t.check->latest.value_or(QStringLiteral("?"));
    options.notify(QStringLiteral("Updating ") + entries.join(QStringLiteral(", ")) + QStringLiteral(" \u2026"));
  }
  ToolDownloadOptions d;
  // Upgrading replaces a managed copy that is usually already there, which fetch_tools likewise
  // counts as a new download only when forced.
  d.force = true;
  d.on_progress = options.on_progress;
  for (const Tool& t : wanted) {
    try {
      const QString path = t.name == QLatin1String("adb") ? download_platform_tools(d) : download_scrcpy(d);
      record.updated.emplace_back(t.name, path);
    } catch (const UserInterrupt&) {
      throw;
    } catch (const std::exception& e) {
      record.errors.set(t.name, error_text(e));
    }
  }
  // Done if at least one tool was replaced, even when the other failed, so later searches do not
  // use remembered results.
  if (!record.updated.empty()) clear_tools_cache();
  // The flag says that the checks found nothing to do, so it is false even after every update
  // succeeded.
  record.up_to_date = false;
  return record;
}

// ---- the handler's one-time provisioning ----

void install_adb_provisioning() {
  set_adb_provisioning_hook([](const std::function<void(const QString&)>& notify) {
    EnsureOptions o;
    o.notify = notify;
    // The state's lock is free again once this returns, which first_ensure_errors below needs in
    // order to take it on the same thread.
    const EnsureRecord r = ensure_tools(o);
    ProvisionOutcome outcome;
    // Provisioning already ran in this process (the command line fetches
    // before its subcommand): its errors still explain the missing adb.
    outcome.errors =
        r.note == QLatin1String("already-ensured") ? provision::first_ensure_errors().items() : r.errors.items();
    return outcome;
  });
}

}  // namespace velmora
