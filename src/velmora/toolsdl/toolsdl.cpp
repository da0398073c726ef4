/*
 * Installs platform-tools and scrcpy into the per-user cache. Both downloads take the same path:
 * return the cached copy unless forced, find the archive and its published digest, refuse early if
 * that digest cannot be checked, then transfer, check and extract inside a staging folder. Only a
 * copy that holds the expected executable reaches swap_dir, and when an older copy is being
 * replaced the adb server is asked to stop just before. The state they share is the folders on
 * disk, which managed_adb and managed_scrcpy look up afresh at each call.
 */
#include "velmora/toolsdl/toolsdl.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

#include "velmora/config.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/tools/tools.h"
#include "velmora/toolsdl/http.h"
#include "velmora/util/log.h"
#include "velmora/util/text.h"

namespace velmora {

namespace {

log::Logger& toolsdl_logger() { return log::Logger::get("velmora.toolsdl"); }

QString exe(const QString& tool) { return util::qs(exe_name(util::ss(tool))); }

QString child(const QString& dir, const QString& name) { return QDir(dir).filePath(name); }

std::optional<QString> existing_file(const QString& path) {
  QFileInfo fi(path);
  if (fi.isFile()) return path;
  return std::nullopt;
}

// The callback is the caller's code, so whatever it throws is dropped here; otherwise a failing
// message handler would abort an install that was explicitly allowed.
void warn_unverified(const ToolDownloadOptions& options, const QString& text) {
  toolsdl_logger().warning(text);
  if (options.on_warning) {
    try {
      options.on_warning(text);
    } catch (...) {
    }
  }
}

// A staging folder inside the cache itself, so that the final move is a
// rename on one volume; removed with everything in it on every path.
std::unique_ptr<QTemporaryDir> staging_dir() {
  // QTemporaryDir does not create missing parents, so the cache folder has to exist before the
  // template is used.
  toolsdl::ensure_tools_dir();
  auto dir = std::make_unique<QTemporaryDir>(child(tools_dir(), QStringLiteral(".download-XXXXXX")));
  // QTemporaryDir reports a failed creation through isValid() and does not throw, so the error is
  // raised here.
  if (!dir->isValid())
    throw ADBError(QStringLiteral("cannot create a download folder in %1: %2").arg(tools_dir(), dir->errorString()));
  return dir;
}

}  // namespace

// ---- errors ----

DownloadError::DownloadError(const QString& message, int status) : ADBError(message), status_(status) {}
// The status stays at its default of 0, as for a network failure, so callers tell a cancel apart
// by its type; a handler for it must come before one for DownloadError.
DownloadCancelled::DownloadCancelled(const QString& message) : DownloadError(message) {}

// ---- layout ----

QString tools_dir() { return user_path("tools"); }
QString adb_dir() { return child(tools_dir(), QStringLiteral("platform-tools")); }
QString scrcpy_dir() { return child(tools_dir(), QStringLiteral("scrcpy")); }
std::optional<QString> managed_adb() { return existing_file(child(adb_dir(), exe(QStringLiteral("adb")))); }
std::optional<QString> managed_scrcpy() { return existing_file(child(scrcpy_dir(), exe(QStringLiteral("scrcpy")))); }
bool scrcpy_download_supported() { return toolsdl::os_key() == QLatin1String("windows"); }

namespace toolsdl {

QString os_key() {
  const auto& p = platform::os_profile();
  // The name is compared at its start only: "Windows" lower-cases to "windows" and matches, while
  // "darwin" merely contains "win" and does not.
  if (p.windows || QString::fromStdString(p.name).toLower().startsWith(QLatin1String("win")))
    return QStringLiteral("windows");
  if (p.macos) return QStringLiteral("darwin");
  return QStringLiteral("linux");
}

QString manifest_os_word() {
  QString key = os_key();
  return key == QLatin1String("darwin") ? QStringLiteral("macosx") : key;
}

void ensure_tools_dir() {
  // mkpath also succeeds when the folder is already there, so repeated calls do no harm.
  if (!QDir().mkpath(tools_dir())) throw ADBError(QStringLiteral("cannot create the tool folder %1").arg(tools_dir()));
}

void download(const QString& url, const QString& dest, const ProgressCallback& on_progress,
              const std::atomic<bool>* cancel) {
  HttpOptions o;
  o.timeout = std::chrono::seconds(60);
  o.on_progress = on_progress;
  o.cancel = cancel;
  http_download(url, dest, o);
}

void kill_adb_server(const std::optional<QString>& adb) {
  try {
    std::optional<QString> path = adb;
    if (!path) path = managed_adb();
    if (!path) {
      try {
        // Finding no adb at all is an ordinary case: there is nothing to send kill-server with, so
        // the function returns quietly.
        path = util::qs(find_adb());
      } catch (const ADBNotFoundError&) {
        return;
      }
    }
    platform::ProcessOptions p;
    p.argv = {util::ss(*path), "kill-server"};
    platform::RunOptions r;
    // Bounds the wait, so that an adb which does not answer cannot hold up the install for long.
    r.timeout = std::chrono::seconds(15);
    platform::run(p, r);
  } catch (...) {
  }
}

// Works in two renames, for example platform-tools to platform-tools.old, then the new folder to
// platform-tools. If the first fails, dest has not been moved; if the second fails, the old copy
// is moved back where possible. Between the two, dest does not exist. The .old folder stays after
// success and is cleared by the next swap.
void swap_dir(const QString& new_dir, const QString& dest) {
  namespace fs = std::filesystem;
  fs::path from = new_dir.toStdString();
  fs::path to = dest.toStdString();
  fs::path old = (dest + QStringLiteral(".old")).toStdString();
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);

  bool set_aside = false;
  if (fs::exists(to, ec)) {
    // A leftover .old from the previous swap has to go first, because a folder cannot be renamed
    // onto one that is not empty. An error here is cleared, since the rename below fails and
    // reports if the leftover is really in the way.
    fs::remove_all(old, ec);
    ec.clear();
    fs::rename(to, old, ec);
    if (ec)
      throw ADBError(QStringLiteral("cannot replace %1 — a file in it is still in use (a running adb server or "
                                    "scrcpy/mirror session locks its exe; close mirrors/recordings and retry): %2")
                         .arg(dest, util::qs(ec.message())));
    set_aside = true;
  }

  ec.clear();
  fs::rename(from, to, ec);
  // Only a move between volumes gets the copy fallback; any other rename error goes straight to
  // the rollback.
  if (ec && ec != std::errc::cross_device_link) {
    // fall through to the rollback below
  } else if (ec) {
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (!ec) {
      std::error_code ignored;
      fs::remove_all(from, ignored);
    } else {
      std::error_code ignored;
      // Removes the half-written copy. The rollback restores the old folder only when dest is
      // absent, so leftovers here would block it.
      fs::remove_all(to, ignored);
    }
  }
  if (ec) {
    // The rollback uses its own error code, so that ec still holds the reason of the failed move
    // for the message below.
    std::error_code ignored;
    if (set_aside && !fs::exists(to, ignored)) fs::rename(old, to, ignored);
    throw ADBError(QStringLiteral("cannot move the new copy into %1: %2").arg(dest, util::qs(ec.message())));
  }
}

void chmod_x(const QString& path) {
  if (platform::os_profile().windows) return;
  using std::filesystem::perms;
  std::error_code ec;
  // Without a perm_options argument the whole mode is replaced, not added to: 7 for the owner, 5
  // for the group, 5 for others.
  std::filesystem::permissions(
      path.toStdString(),
      perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec, ec);
}

// Runs at the end of both downloads, since either one can leave the two folders with different adb
// builds. An adb client restarts a server of another version, so matching copies keep the two from
// interrupting each other.
void sync_scrcpy_adb() {
  namespace fs = std::filesystem;
  try {
    if (os_key() != QLatin1String("windows")) return;
    if (!managed_adb() || !QFileInfo(scrcpy_dir()).isDir()) return;
    for (const char* name : {"adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"}) {
      fs::path src = child(adb_dir(), QString::fromLatin1(name)).toStdString();
      fs::path dst = child(scrcpy_dir(), QString::fromLatin1(name)).toStdString();
      std::error_code ec;
      if (!fs::is_regular_file(src, ec)) continue;
      // A file that cannot be overwritten is skipped and the loop goes on with the next one.
      if (!fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec)) continue;
      // copy_file does not promise to keep the modification time, so it is carried over
      // separately.
      auto when = fs::last_write_time(src, ec);
      if (!ec) fs::last_write_time(dst, when, ec);
    }
  } catch (...) {
  }
}

}  // namespace toolsdl

// ---- platform-tools ----

namespace {

// Whether the record's digest can be checked; the reason when it cannot.
std::optional<QString> unverifiable_reason(const PlatformToolsArchive& record, bool manifest_read) {
  // Comes first because an unread manifest also leaves the checksum empty, and the next test would
  // then blame a missing checksum instead of the unread manifest.
  if (!manifest_read)
    return QStringLiteral(
        "Google's platform-tools manifest could not be read, so no checksum is known for the "
        "'latest' alias");
  if (!record.checksum)
    return QStringLiteral("Google published no checksum for platform-tools %1").arg(record.version.value_or("?"));
  // Each name here must be one that file_digest can compute. verify_platform_tools passes over a
  // digest it gets no value for, so a name known only to this list would be installed without the
  // unverified warning.
  static const QStringList supported{"sha1", "sha224", "sha256", "sha-256", "sha384", "sha512"};
  if (!supported.contains(record.checksum_type.value_or("sha1")))
    return QStringLiteral("Google published an unsupported %1 checksum").arg(record.checksum_type.value_or("?"));
  return std::nullopt;
}

void verify_platform_tools(const QString& path, const PlatformToolsArchive& record) {
  // The size is compared before the digest: it needs no read of the file and tells a truncated
  // transfer from altered content.
  qint64 actual = QFileInfo(path).size();
  if (record.size && actual != *record.size)
    throw ADBError(QStringLiteral("platform-tools download is %1 bytes, but Google's manifest publishes %2; nothing "
                                  "was installed. Try again.")
                       .arg(actual)
                       .arg(*record.size));
  if (!record.checksum) return;
  QString type = record.checksum_type.value_or(QStringLiteral("sha1"));
  std::optional<QString> digest = toolsdl::file_digest(path, type);
  if (!digest) return;  // refused or allowed earlier, see unverifiable_reason
  if (*digest != *record.checksum)
    throw ADBError(QStringLiteral("%1 mismatch for the platform-tools download (expected %2, got %3) — it is "
                                  "corrupt or tampered with; nothing was installed. Try again.")
                       .arg(type.toUpper(), *record.checksum, *digest));
}

}  // namespace

QString download_platform_tools(bool force, ProgressCallback on_progress) {
  // allow_unverified keeps its default of false on this route, so an archive that cannot be
  // checked is refused.
  ToolDownloadOptions o;
  o.force = force;
  o.on_progress = std::move(on_progress);
  return download_platform_tools(o);
}

QString download_platform_tools(const ToolDownloadOptions& options) {
  std::optional<QString> before = managed_adb();
  // Presence alone decides; the cached version is not compared with the offered one, so an update
  // needs force.
  if (before && !options.force) return *before;

  PlatformToolsArchive record = latest_adb_archive();
  // The URL is the test for a usable manifest. A record with other fields but no URL counts as
  // unread and is blanked below, so that its size or checksum is not applied to the 'latest'
  // archive.
  bool manifest_read = record.url.has_value();
  QString url;
  if (manifest_read) {
    url = *record.url;
  } else {
    record = {};
    url = platform_tools_latest_url(toolsdl::os_key());
  }
  if (std::optional<QString> reason = unverifiable_reason(record, manifest_read)) {
    if (!options.allow_unverified)
      throw ADBError(*reason + QStringLiteral("; the download cannot be verified, so nothing was installed. Fetch it "
                                              "explicitly allowing unverified downloads to install it anyway."));
    if (!manifest_read)
      toolsdl_logger().warning(
          QStringLiteral("Could not read Google's platform-tools manifest; downloading the 'latest' "
                         "alias with no published checksum to verify it against."));
  }

  {
    std::unique_ptr<QTemporaryDir> tmp = staging_dir();
    QString archive = tmp->filePath(QStringLiteral("platform-tools.zip"));
    toolsdl::download(url, archive, options.on_progress, options.cancel);
    toolsdl::check_zip(archive);
    verify_platform_tools(archive, record);
    // Still true here only if the caller allowed unverified installs, as the same test threw
    // earlier otherwise. The warning waits until now because it quotes the size of the finished
    // download.
    if (std::optional<QString> reason = unverifiable_reason(record, manifest_read)) {
      warn_unverified(options,
                      QStringLiteral("Installing platform-tools %1 UNVERIFIED: %2; only the archive's size "
                                     "(%3 bytes) and CRC were checked.")
                          .arg(record.version.value_or("?"), *reason, QString::number(QFileInfo(archive).size())));
    }
    QString staging = tmp->filePath(QStringLiteral("new"));
    toolsdl::extract_zip(archive, staging);
    // No flatten target was given, so the archive's own top folder remains and adb is expected in
    // new/platform-tools.
    QString fresh = child(staging, QStringLiteral("platform-tools"));
    if (!QFileInfo(child(fresh, exe(QStringLiteral("adb")))).isFile())
      throw ADBNotFoundError(
          QStringLiteral("platform-tools downloaded but adb was not found in the archive (unexpected layout)."));
    // Left until the new copy has passed its checks, so a bad download does not interrupt a
    // running server. It must precede the swap, because on Windows a running adb locks its exe and
    // the rename would fail.
    if (before) toolsdl::kill_adb_server(before);
    toolsdl::swap_dir(fresh, adb_dir());
  }
  std::optional<QString> adb = managed_adb();
  if (!adb)
    throw ADBNotFoundError(
        QStringLiteral("platform-tools downloaded but adb was not found after install (unexpected layout)."));
  toolsdl::chmod_x(*adb);
  toolsdl::sync_scrcpy_adb();
  return *adb;
}

// ---- scrcpy ----

QString download_scrcpy(bool force, ProgressCallback on_progress) {
  ToolDownloadOptions o;
  o.force = force;
  o.on_progress = std::move(on_progress);
  return download_scrcpy(o);
}

QString download_scrcpy(const ToolDownloadOptions& options) {
  std::optional<QString> before = managed_scrcpy();
  if (before && !options.force) return *before;

  // Throws off Windows, but only after the cached copy has been considered above.
  toolsdl::ScrcpyAsset asset = toolsdl::scrcpy_assets();

  // The published digest is fetched first: an archive that cannot be checked
  // is not worth downloading unless the caller accepts that.
  std::optional<QString> expected;
  // Filled on each path that leaves expected empty; it then explains either the refusal or the
  // warning.
  QString reason;
  if (!asset.checksums_url) {
    reason = QStringLiteral("the scrcpy release publishes no SHA256SUMS list");
  } else {
    // A failed fetch becomes a reason instead of an error, so allow_unverified also covers a
    // checksum list that cannot be reached.
    try {
      toolsdl::HttpOptions o;
      o.timeout = std::chrono::seconds(30);
      toolsdl::HttpResponse r = toolsdl::http_get(*asset.checksums_url, o);
      expected = toolsdl::sha256_for_asset(util::decode_utf8(r.body), asset.name);
      if (!expected) reason = QStringLiteral("the scrcpy checksum list has no entry for %1").arg(asset.name);
    } catch (const std::exception& e) {
      reason = QStringLiteral("the scrcpy checksum list could not be fetched (%1)").arg(QString::fromUtf8(e.what()));
    }
  }
  if (!expected && !options.allow_unverified)
    throw ADBError(reason + QStringLiteral("; the download of %1 cannot be verified, so nothing was installed. Fetch "
                                           "it explicitly allowing unverified downloads to install it anyway.")
                                .arg(asset.name));

  {
    std::unique_ptr<QTemporaryDir> tmp = staging_dir();
    QString archive = tmp->filePath(QStringLiteral("scrcpy.zip"));
    toolsdl::download(asset.url, archive, options.on_progress, options.cancel);
    toolsdl::check_zip(archive);
    if (expected) {
      std::optional<QString> digest = toolsdl::file_digest(archive, QStringLiteral("sha256"));
      // A digest that could not be computed counts as a mismatch, because a published value exists
      // to hold it against.
      if (!digest || *digest != *expected)
        throw ADBError(QStringLiteral("SHA-256 mismatch for %1 — the download is corrupt or tampered with; nothing "
                                      "was installed. Try again.")
                           .arg(asset.name));
    } else {
      warn_unverified(
          options,
          QStringLiteral("Installing %1 UNVERIFIED: %2; only the archive's CRC was checked.").arg(asset.name, reason));
    }
    QString fresh = tmp->filePath(QStringLiteral("scrcpy-new"));
    // The flatten target drops the archive's top folder, so scrcpy lands directly in scrcpy-new
    // whatever that folder is called.
    toolsdl::extract_zip(archive, tmp->path(), fresh);
    if (!QFileInfo(child(fresh, exe(QStringLiteral("scrcpy")))).isFile())
      throw ADBNotFoundError(
          QStringLiteral("scrcpy downloaded but scrcpy.exe was not found in the archive (unexpected layout)."));
    // The scrcpy folder's own adb may be the one running the server.
    if (before) toolsdl::kill_adb_server(managed_adb());
    toolsdl::swap_dir(fresh, scrcpy_dir());
  }
  std::optional<QString> scrcpy = managed_scrcpy();
  if (!scrcpy)
    throw ADBNotFoundError(
        QStringLiteral("scrcpy downloaded but scrcpy.exe was not found after install (unexpected layout)."));
  // The swap replaced the whole scrcpy folder, including any adb synced earlier, so the managed
  // one is copied in again.
  toolsdl::sync_scrcpy_adb();
  return *scrcpy;
}

}  // namespace velmora
