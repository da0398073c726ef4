/*
 * Finds, downloads and checks the ffmpeg program, lists the local cameras through it and builds
 * its capture command lines. ensure_local_ffmpeg first takes an ffmpeg already at hand; on Windows
 * it otherwise downloads a zip into the managed folder, extracts ffmpeg.exe by way of a temporary
 * file, and notes its SHA-256 beside it and its size and time in memory. The managed copy is
 * checked against these before later use. Camera listing runs ffmpeg briefly and parses its text,
 * and the resulting LocalCamera decides which capture arguments are built. Mutexes guard the
 * shared stamps and test overrides and keep downloads one at a time.
 */
#include "velmora/camera/ffmpeg_tools.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "velmora/config.h"
#include "velmora/libs/zip_api.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"
#include "velmora/toolsdl/http.h"
#include "velmora/util/log.h"

// The default download: one versioned release archive, never a moving
// "latest" alias, and the SHA-256 of it, checked before anything is
// extracted. A build without the digest refuses the default download.
#ifndef VELMORA_FFMPEG_ARCHIVE_URL
#define VELMORA_FFMPEG_ARCHIVE_URL \
  "https://github.com/GyanD/codexffmpeg/releases/download/7.1/ffmpeg-7.1-full_build.zip"
#endif
#ifndef VELMORA_FFMPEG_ARCHIVE_SHA256
// This digest covers the zip as downloaded, while expected_sha256() is that of the extracted
// ffmpeg.exe. It belongs to the URL above, so the two have to change together.
#define VELMORA_FFMPEG_ARCHIVE_SHA256 "fa074a46b7bb862e37aa27ccd0522d22a1fe90aec3a950c8e0c0c8622e0a03d1"
#endif

namespace velmora::ffmpeg_tools {

namespace {

log::Logger& app_log() { return log::Logger::get("velmora.ffmpeg"); }

// An unset variable and one holding nothing but blanks both come back empty, so callers need a
// single isEmpty() test.
QString env_text(const char* name) {
  std::optional<std::string> v = platform::getenv(name);
  return v ? QString::fromStdString(*v).trimmed() : QString();
}

// ---- process-wide state ----
std::mutex g_download_lock;  // one download in the process at a time

// A cheap sign that a file is unchanged, compared in place of hashing the whole executable again.
// The size of -1 matches no real file.
struct Stamp {
  qint64 size = -1;
  qint64 mtime_ms = 0;
  bool operator==(const Stamp&) const = default;
};
// Path -> (size, modification time) when it last passed its check. Workers
// of several pages write it at once, so it has its own lock.
std::mutex g_verified_lock;
std::map<QString, Stamp> g_verified;

std::mutex g_default_lock;
// The URL first, then the archive's SHA-256. While it is empty, the two macros above apply.
// Guarded by g_default_lock.
std::optional<std::pair<QString, QString>> g_default_override;

// Gives no stamp for a missing path or a directory, so neither can count as verified.
std::optional<Stamp> stamp_of(const QString& path) {
  QFileInfo fi(path);
  if (!fi.isFile()) return std::nullopt;
  return Stamp{fi.size(), fi.lastModified().toMSecsSinceEpoch()};
}

// Call this once the file has been hashed and accepted. The disk is read before the lock is taken,
// so a slow disk does not hold up other threads; a file that has vanished loses its old entry.
void remember_verified(const QString& path) {
  std::optional<Stamp> s = stamp_of(path);
  std::lock_guard<std::mutex> lock(g_verified_lock);
  if (s)
    g_verified[path] = *s;
  else
    g_verified.erase(path);
}

void forget_verified(const QString& path) {
  std::lock_guard<std::mutex> lock(g_verified_lock);
  g_verified.erase(path);
}

// False means "not known to be unchanged", not "bad": verify_cached then hashes the file. The same
// size with a newer modification time is enough to give false.
bool verified_now(const QString& path) {
  std::optional<Stamp> s = stamp_of(path);
  if (!s) return false;
  std::lock_guard<std::mutex> lock(g_verified_lock);
  auto it = g_verified.find(path);
  return it != g_verified.end() && it->second == *s;
}

// SHA-256 over 1 MiB blocks; throws std::runtime_error on a read error.
QString sha256_of(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
  QCryptographicHash hash(QCryptographicHash::Sha256);
  while (!f.atEnd()) {
    QByteArray block = f.read(BLOCK);
    // An empty block can mean the end of the file or a failed read. Without this test a read error
    // could pass for the end and give the digest of a partial file.
    if (block.isEmpty() && f.error() != QFileDevice::NoError)
      throw std::runtime_error(QStringLiteral("%1: %2").arg(path, f.errorString()).toStdString());
    hash.addData(block);
  }
  // toHex() writes lower-case digits, which is why pins and records are lower-cased before they
  // are compared with this.
  return QString::fromLatin1(hash.result().toHex());
}

QString record_path_for(const QString& exe) { return exe + QStringLiteral(".sha256"); }

// The record's first word, trimmed and lower-cased; "" for a missing,
// empty, unreadable or non-ASCII record.
QString recorded_hash(const QString& exe) {
  QFile f(record_path_for(exe));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = f.read(4096);
  // The cast matters where char is signed: a byte such as 0xff would be negative there and pass as
  // ASCII.
  for (char c : bytes)
    if (static_cast<unsigned char>(c) > 0x7f) return {};
  // simplified() turns line ends and runs of blanks into single spaces, so a line like "AB12
  // ffmpeg.exe" yields "ab12".
  QList<QByteArray> words = bytes.simplified().split(' ');
  if (words.isEmpty()) return {};
  return QString::fromLatin1(words.first()).trimmed().toLower();
}

// A failed write is logged and the caller carries on: the record serves later processes, while
// this one has the stamp in g_verified.
void record_hash(const QString& exe, const QString& digest) {
  QFile f(record_path_for(exe));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write((digest + QLatin1Char('\n')).toLatin1()) < 0) {
    app_log().debug(QStringLiteral("couldn't write %1: %2").arg(f.fileName(), f.errorString()));
  }
}

// Compares the paths as text, without resolving symbolic links. On Windows slash direction and
// case do not count: "C:\Tools\ffmpeg.exe" equals "c:/tools/FFMPEG.EXE".
bool same_path(const QString& a, const QString& b) {
  QString na = QDir::cleanPath(QFileInfo(a).absoluteFilePath());
  QString nb = QDir::cleanPath(QFileInfo(b).absoluteFilePath());
  if (platform::os_profile().windows) {
    na.replace(QLatin1Char('\\'), QLatin1Char('/'));
    nb.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return na.compare(nb, Qt::CaseInsensitive) == 0;
  }
  return na == nb;
}

// The executable, its record and its stamp go together. A record left behind would be held against
// the next executable put there.
void remove_managed() {
  QFile::remove(managed_exe());
  QFile::remove(managed_record());
  forget_verified(managed_exe());
}

// Checks the managed copy alone; an ffmpeg from the settings or from PATH is returned as it is. A
// managed copy that fails is deleted and the result is empty, without a further look at PATH. On
// Windows, ensure_local_ffmpeg's second call, under the download lock, makes that look.
std::optional<QString> usable_cached(const LogFn& log) {
  std::optional<QString> found = cached_ffmpeg();
  if (!found || !same_path(*found, managed_exe())) {
    // With no managed executable its record describes nothing, and would make verify_cached reject
    // a different ffmpeg.exe placed there later.
    if (!QFileInfo::exists(managed_exe())) QFile::remove(managed_record());
    return found;
  }
  if (verify_cached(*found, log)) return found;
  remove_managed();
  return std::nullopt;
}

// Removes leftovers of interrupted runs, both ".zip.part" and ".exe.part". The age limit spares
// recent files, which another process may still be writing, since g_download_lock covers this
// process alone.
void clean_stale_parts(const QString& dir) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const QFileInfoList entries =
      QDir(dir).entryInfoList({QStringLiteral("ffmpeg-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QFileInfo& fi : entries) {
    // The seconds are widened before the multiplication, so the milliseconds are worked out in 64
    // bits.
    if (now - fi.lastModified().toMSecsSinceEpoch() > qint64(STALE_AGE_S) * 1000) QFile::remove(fi.filePath());
  }
}

// A unique empty file in `dir` named "ffmpeg-<random><suffix>.part".
QString make_part_file(const QString& dir, const QString& suffix) {
  QTemporaryFile tmp(QDir(dir).filePath(QStringLiteral("ffmpeg-XXXXXX") + suffix + QStringLiteral(".part")));
  // The file has to outlive this object, because callers need its name reserved on disk. Deleting
  // it becomes their task, done by their Cleanup structs.
  tmp.setAutoRemove(false);
  if (!tmp.open())
    throw std::runtime_error(
        QStringLiteral("couldn't create a temporary file in %1: %2").arg(dir, tmp.errorString()).toStdString());
  QString name = tmp.fileName();
  tmp.close();
  return name;
}

// Why a download stopped early on the caller's or the deadline's account.
enum class Stop { None, Cancelled, Deadline };

// Returns normally when the download succeeded. A cancel leaves as DownloadCancelled and other
// download failures as std::runtime_error holding just the reason, which ensure_local_ffmpeg wraps
// in its advice. Cancel and deadline are tested when data is reported, and the callback notes in
// `stop` which of them ended the transfer.
void download_zip(const QString& url, const QString& dest, const LogFn& log, const CancelFn& should_cancel) {
  if (should_cancel && should_cancel())
    throw DownloadCancelled(QStringLiteral("cancelled before the download started"));
  const auto started = std::chrono::steady_clock::now();
  Stop stop = Stop::None;
  long long received = 0;
  long long total = 0;
  long long last_mb = 0;
  toolsdl::HttpOptions options;
  options.timeout = std::chrono::seconds(NETWORK_TIMEOUT_S);
  options.on_data = [&](long long got, long long announced) {
    received = got;
    total = announced;
    if (should_cancel && should_cancel()) {
      stop = Stop::Cancelled;
      return false;
    }
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(DOWNLOAD_DEADLINE_S)) {
      stop = Stop::Deadline;
      return false;
    }
    // BLOCK is 1 MiB, so this counts whole MiB. last_mb jumps to the current count instead of
    // moving one step, so a large chunk gives one line, not several. With 40 of 160 MiB received
    // the line ends "40 MB (25%)".
    long long mb = got / BLOCK;
    if (mb >= last_mb + PROGRESS_STEP_MB) {
      last_mb = mb;
      QString line = QStringLiteral("Downloading ffmpeg… %1 MB").arg(mb);
      // The announced size may be unknown; the test avoids a division by zero and leaves the
      // percentage out.
      if (announced > 0) line += QStringLiteral(" (%1%)").arg(got * 100 / announced);
      if (log) log(line);
    }
    return true;
  };
  try {
    toolsdl::http_download(url, dest, options);
  } catch (const DownloadCancelled&) {
    throw;
  } catch (const DownloadError& e) {
    // The two deliberate stops are tested first. They too leave fewer bytes than announced, so a
    // cancel at 40 of 160 MiB would otherwise be reported as a truncated download.
    if (stop == Stop::Cancelled) throw DownloadCancelled(QStringLiteral("cancelled"));
    if (stop == Stop::Deadline)
      throw std::runtime_error(QStringLiteral("still downloading after %1 minutes (%2 MB so far)")
                                   .arg(QString::number(DOWNLOAD_DEADLINE_S / 60), QString::number(received / BLOCK))
                                   .toStdString());
    if (total > 0 && received != total)
      throw std::runtime_error(QStringLiteral("download truncated (%1 of %2 bytes)")
                                   .arg(QString::number(received), QString::number(total))
                                   .toStdString());
    throw std::runtime_error(e.message().toStdString());
  }
}

// discard() closes the archive without writing anything back, which suits one opened read-only.
struct ZipCloser {
  void operator()(zip_t* z) const { libs::zip_api()->discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { libs::zip_api()->fclose(f); }
};

// Extracts the archive's first "*/bin/ffmpeg.exe" into `target` through a
// temporary file and one atomic rename. With a pin, the extracted file must
// match it before it takes the place of anything.
void install_from_zip(const QString& archive, const QString& target, const QString& pin) {
  std::string missing;
  // libzip is reached through a table of functions. When that is null, `missing` supplies the text
  // of the error.
  const libs::ZipApi* zip = libs::zip_api(&missing);
  if (!zip) throw std::runtime_error(QString::fromStdString(missing).toStdString());
  // Created in the target's own folder so that the final rename stays within one file system; a
  // rename across two would fail.
  QString part = make_part_file(QFileInfo(target).absolutePath(), QStringLiteral(".exe"));
  // Declared before the archive handles and `out`, and so destroyed after them: the file is closed
  // by the time it is removed, which Windows requires. After a successful rename the path no
  // longer exists and nothing happens.
  struct Cleanup {
    QString path;
    ~Cleanup() {
      QFile f(path);
      if (f.exists() && !f.remove())
        app_log().debug(QStringLiteral("couldn't remove %1: %2").arg(path, f.errorString()));
    }
  } cleanup{part};

  int err = 0;
  QByteArray zpath = QFile::encodeName(archive);
  std::unique_ptr<zip_t, ZipCloser> z(zip->open(zpath.constData(), ZIP_RDONLY, &err));
  if (!z) {
    // There is no archive handle to ask for the error after a failed open, so the message is built
    // from the bare code.
    zip_error_t ze;
    zip->error_init_with_code(&ze, err);
    QString why = QString::fromUtf8(zip->error_strerror(&ze));
    zip->error_fini(&ze);
    throw std::runtime_error(QStringLiteral("not a zip archive (%1)").arg(why).toStdString());
  }
  zip_int64_t n = zip->get_num_entries(z.get(), 0);
  zip_int64_t index = -1;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip->get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    // Matching the end of the name leaves the top folder free:
    // "ffmpeg-7.1-full_build/bin/ffmpeg.exe" matches. The leading slash means that some folder
    // must stand before "bin".
    if (name && QString::fromUtf8(name).endsWith(QStringLiteral("/bin/ffmpeg.exe"))) {
      index = i;
      break;
    }
  }
  if (index < 0) throw std::runtime_error("the download doesn't contain bin/ffmpeg.exe");
  zip_stat_t st;
  std::memset(&st, 0, sizeof st);
  // st.size has meaning only when libzip sets its valid bit. It is compared with the extracted
  // file's size further down.
  if (zip->stat_index(z.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
    throw std::runtime_error("couldn't read the size of bin/ffmpeg.exe in the download");
  // Declared after `z`, so the entry is closed before its archive is discarded.
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip->fopen_index(z.get(), static_cast<zip_uint64_t>(index), 0));
  if (!entry) throw std::runtime_error(QString::fromUtf8(zip->error_strerror(zip->get_error(z.get()))).toStdString());
  QFile out(part);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error(out.errorString().toStdString());
  QByteArray block(static_cast<int>(BLOCK), Qt::Uninitialized);
  for (;;) {
    zip_int64_t got = zip->fread(entry.get(), block.data(), static_cast<zip_uint64_t>(block.size()));
    if (got < 0)  // a CRC mismatch shows here, at the entry's end
      throw std::runtime_error(QString::fromUtf8(zip->error_strerror(zip->file_get_error(entry.get()))).toStdString());
    if (got == 0) break;
    // A short write, as on a full disk, counts as a failure.
    if (out.write(block.constData(), got) != got) throw std::runtime_error(out.errorString().toStdString());
  }
  // QFile buffers its writes, so an error may first show here. close() returns nothing, and the
  // size is read by path afterwards, so the data has to be out by then.
  if (!out.flush()) throw std::runtime_error(out.errorString().toStdString());
  out.close();
  if (QFileInfo(part).size() != static_cast<qint64>(st.size))
    throw std::runtime_error("extracted ffmpeg.exe has the wrong size");
  if (!pin.isEmpty()) {
    QString digest = sha256_of(part);
    if (digest != pin)
      throw std::runtime_error(QStringLiteral("the downloaded ffmpeg is SHA-256 %1, not the pinned %2. Check %3 / %4.")
                                   .arg(digest, pin, QLatin1String(URL_ENV), QLatin1String(SHA256_ENV))
                                   .toStdString());
  }
  // A QTemporaryFile starts out readable and writable for its owner, without the execute bit; the
  // rename carries the permissions set here to the target.
  QFile::setPermissions(part, QFile::permissions(part) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
  std::error_code ec;
  // The UTF-16 form: a narrow path is read in the Windows code page there,
  // which garbles a profile folder with characters beyond it.
  std::filesystem::rename(std::filesystem::path(part.toStdU16String()), std::filesystem::path(target.toStdU16String()),
                          ec);
  if (ec) {
    // Windows refuses to replace a program that is running. If one is already in place it stays
    // and this returns normally, so the caller cannot assume that the target is the file just
    // extracted.
    bool denied = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
    if (denied && QFileInfo::exists(target)) {
      app_log().info(
          QStringLiteral("kept the existing %1 (it is in use: %2)").arg(target, QString::fromStdString(ec.message())));
      return;
    }
    throw std::runtime_error(
        QStringLiteral("couldn't put ffmpeg.exe in place: %1").arg(QString::fromStdString(ec.message())).toStdString());
  }
}

QString download_refusal() {
  return QStringLiteral(
             "this build has no SHA-256 of the default ffmpeg archive to check it against; set %1 to an ffmpeg "
             "archive and %2 to the SHA-256 of its ffmpeg.exe")
      .arg(QLatin1String(URL_ENV), QLatin1String(SHA256_ENV));
}

}  // namespace

QString managed_dir() { return user_path(QStringLiteral("ffmpeg")); }
QString managed_exe() { return QDir(managed_dir()).filePath(QStringLiteral("ffmpeg.exe")); }
QString managed_record() { return record_path_for(managed_exe()); }

QString default_archive_url() {
  std::lock_guard<std::mutex> lock(g_default_lock);
  return g_default_override ? g_default_override->first : QStringLiteral(VELMORA_FFMPEG_ARCHIVE_URL);
}

// Trimmed and lower-cased to compare directly with a computed hex digest, whichever case the macro
// or the override uses.
QString default_archive_sha256() {
  std::lock_guard<std::mutex> lock(g_default_lock);
  return (g_default_override ? g_default_override->second : QStringLiteral(VELMORA_FFMPEG_ARCHIVE_SHA256))
      .trimmed()
      .toLower();
}

// Passing nullopt brings back the build's own URL and digest.
void set_default_archive_for_tests(std::optional<std::pair<QString, QString>> url_and_sha256) {
  std::lock_guard<std::mutex> lock(g_default_lock);
  g_default_override = std::move(url_and_sha256);
}

QString ffmpeg_url() {
  QString v = env_text(URL_ENV);
  return v.isEmpty() ? default_archive_url() : v;
}

// The pin for ffmpeg.exe itself, not for the archive; empty when none is set.
QString expected_sha256() { return env_text(SHA256_ENV).toLower(); }

// The order is the configured path, the managed copy, then PATH. It tests existence alone, and a
// configured path that no longer exists falls through to the next choice. Checking the managed
// copy is left to usable_cached.
std::optional<QString> cached_ffmpeg() {
  try {
    QString configured = settings::get_text(QStringLiteral("ffmpeg_path")).trimmed();
    if (!configured.isEmpty() && QFileInfo::exists(configured)) return configured;
  } catch (const std::exception&) {
    // An unreadable settings file only means no configured ffmpeg.
  }
  if (QFileInfo::exists(managed_exe())) return managed_exe();
  if (std::optional<std::string> found = platform::find_executable("ffmpeg")) return QString::fromStdString(*found);
  return std::nullopt;
}

// Returns true when the file may be used, and then leaves it with a record and a stamp. False
// covers an unreadable file as well as a mismatch, and makes usable_cached delete the managed
// copy.
bool verify_cached(const QString& exe, const LogFn& log) {
  const QString pin = expected_sha256();
  const QString record = recorded_hash(exe);
  // A file with the stamp of its last successful check is not hashed again, which spares reading a
  // large executable on each use.
  if (verified_now(exe)) return true;
  QString digest;
  try {
    digest = sha256_of(exe);
  } catch (const std::exception& e) {
    app_log().warning(QStringLiteral("couldn't check the cached ffmpeg %1: %2").arg(exe, QString::fromUtf8(e.what())));
    return false;
  }
  // With nothing to compare against, the present digest becomes the baseline, and later changes
  // are measured from it.
  if (pin.isEmpty() && record.isEmpty()) {
    record_hash(exe, digest);
    remember_verified(exe);
    if (log) log(QStringLiteral("Recorded the cached ffmpeg checksum (SHA-256 %1…)").arg(digest.left(16)));
    return true;
  }
  if (!pin.isEmpty() && pin != digest) {
    app_log().warning(QStringLiteral("cached ffmpeg %1 is SHA-256 %2, not the pinned %3").arg(exe, digest, pin));
    if (log) log(QStringLiteral("The cached ffmpeg does not match VELMORA_FFMPEG_SHA256 — fetching it again."));
    return false;
  }
  // The pin and the record are separate conditions. With a pin of A, a digest of A and a record of
  // B, the pin test passes but this one rejects the file.
  if (!record.isEmpty() && record != digest) {
    app_log().warning(QStringLiteral("cached ffmpeg %1 is SHA-256 %2, its record says %3").arg(exe, digest, record));
    if (log) log(QStringLiteral("The cached ffmpeg changed since it was downloaded — fetching it again."));
    return false;
  }
  // Reached when whichever of pin and record exist agree with the digest. Writing it again creates
  // the record where there was only a pin.
  record_hash(exe, digest);
  remember_verified(exe);
  return true;
}

// Returns the path of a usable ffmpeg, downloading one if needed. It blocks for the whole
// download. A cancel during the download leaves as DownloadCancelled; the failures raised here are
// std::runtime_error with a message meant for the user.
QString ensure_local_ffmpeg(const LogFn& log, const CancelFn& should_cancel) {
  if (std::optional<QString> found = usable_cached(log)) return *found;
  if (!platform::os_profile().windows)
    throw std::runtime_error(
        "ffmpeg wasn't found. Install it (so it's on PATH) or set its path in Settings → ffmpeg path. "
        "(Auto-download is Windows-only.)");
  const QString target = managed_exe();
  const QString pin = expected_sha256();
  {
    std::lock_guard<std::mutex> lock(g_download_lock);
    // Looks again under the lock: another thread may have finished installing while this one
    // waited, and a second download would be wasted.
    if (std::optional<QString> found = usable_cached(log)) return *found;

    // Only a pinned download is installed: the default archive against the
    // digest this build carries, another address only with the executable's pin.
    const QString url = ffmpeg_url();
    const bool custom = !env_text(URL_ENV).isEmpty();
    // Empty for a custom address, which skips the archive check below and leaves the executable's
    // pin to decide. With the default archive and a pin set, both checks apply.
    const QString archive_pin = custom ? QString() : default_archive_sha256();
    // Builds the exception and leaves the throwing to the caller, so each `throw` stays visible
    // where the flow ends.
    const auto fail_download = [](const QString& reason) {
      return std::runtime_error(
          QStringLiteral(
              "Couldn't download ffmpeg (%1). Install ffmpeg (so it's on PATH) or set its path in Settings → "
              "ffmpeg path.")
              .arg(reason)
              .toStdString());
    };
    if (custom ? pin.isEmpty() : archive_pin.isEmpty()) throw fail_download(download_refusal());

    if (!QDir().mkpath(managed_dir()))
      throw fail_download(QStringLiteral("couldn't create %1").arg(QDir::toNativeSeparators(managed_dir())));
    clean_stale_parts(managed_dir());
    QString archive;
    try {
      archive = make_part_file(managed_dir(), QStringLiteral(".zip"));
    } catch (const std::exception& e) {
      throw fail_download(QString::fromUtf8(e.what()));
    }
    // Deletes the downloaded zip when the locked block ends, whether by success or by an
    // exception.
    struct Cleanup {
      QString path;
      ~Cleanup() { QFile::remove(path); }
    } cleanup{archive};
    if (log) log(QStringLiteral("Downloading ffmpeg (one-time, ~160 MB — please wait)…"));
    try {
      download_zip(url, archive, log, should_cancel);
    } catch (const DownloadCancelled&) {
      // Passed on unchanged, so that the caller can tell a cancel from a failure; the next handler
      // would turn it into an error message.
      throw;
    } catch (const std::exception& e) {
      throw fail_download(QString::fromUtf8(e.what()));
    }
    if (!archive_pin.isEmpty()) {
      std::optional<QString> digest = toolsdl::file_digest(archive, QStringLiteral("sha256"));
      if (!digest || *digest != archive_pin)
        throw fail_download(QStringLiteral("the archive is SHA-256 %1, not the published %2; nothing was installed")
                                .arg(digest.value_or(QStringLiteral("unreadable")), archive_pin));
    }
    if (log) log(QStringLiteral("Extracting ffmpeg…"));
    try {
      install_from_zip(archive, target, pin);
    } catch (const std::exception& e) {
      throw std::runtime_error(QStringLiteral("Couldn't extract ffmpeg from the download: %1")
                                   .arg(QString::fromUtf8(e.what()))
                                   .toStdString());
    }
  }
  if (!QFileInfo::exists(target)) throw std::runtime_error("ffmpeg.exe not found after extraction.");
  // Hashes what now stands at the target, not the extracted temporary file, since install_from_zip
  // may have kept an older copy that was in use. The pin is compared again below for the same
  // reason.
  QString digest;
  try {
    digest = sha256_of(target);
  } catch (const std::exception& e) {
    throw std::runtime_error(QStringLiteral("Couldn't read the installed ffmpeg to check it: %1")
                                 .arg(QString::fromUtf8(e.what()))
                                 .toStdString());
  }
  if (!pin.isEmpty() && digest != pin) {
    QFile::remove(target);
    throw std::runtime_error(QStringLiteral("the downloaded ffmpeg is SHA-256 %1, not the pinned %2. Check "
                                            "VELMORA_FFMPEG_URL / VELMORA_FFMPEG_SHA256.")
                                 .arg(digest, pin)
                                 .toStdString());
  }
  // Leaves the same traces as verify_cached, so the next call in this process finds a matching
  // stamp and skips the hash.
  record_hash(target, digest);
  remember_verified(target);
  app_log().info(QStringLiteral("installed ffmpeg %1 (SHA-256 %2)").arg(target, digest));
  if (log) log(QStringLiteral("ffmpeg ready (SHA-256 %1…)").arg(digest.left(16)));
  return target;
}

namespace {

// Guards both overrides below, which replace the platform's choice of camera input and the device
// folders.
std::mutex g_camera_seams_lock;
std::optional<CameraInput> g_camera_input;
std::optional<std::pair<QString, QString>> g_video_roots;

std::pair<QString, QString> video_roots() {
  std::lock_guard lock(g_camera_seams_lock);
  return g_video_roots.value_or(std::pair<QString, QString>{QStringLiteral("/dev"), QStringLiteral("/sys")});
}

// Standard output and standard error of one short ffmpeg run, joined.
QString run_listing(const QString& ffmpeg, const std::vector<std::string>& args) {
  platform::ProcessOptions po;
  po.argv = {ffmpeg.toStdString()};
  po.argv.insert(po.argv.end(), args.begin(), args.end());
  platform::RunOptions ro;
  ro.timeout = std::chrono::seconds(LISTING_TIMEOUT_S);
  platform::RunResult r = platform::run(po, ro);
  // Only a timeout is treated as a failure here. The exit code is not looked at, because ffmpeg
  // ends a listing with an error status even when the list is complete.
  if (r.timed_out)
    throw std::runtime_error(QStringLiteral("no answer within %1 s").arg(LISTING_TIMEOUT_S).toStdString());
  QString out = QString::fromUtf8(reinterpret_cast<const char*>(r.out.data()), static_cast<int>(r.out.size()));
  QString err = QString::fromUtf8(reinterpret_cast<const char*>(r.err.data()), static_cast<int>(r.err.size()));
  // ffmpeg prints its listings to standard error. The line break keeps the last line of one stream
  // from running into the first of the other.
  return out + QLatin1Char('\n') + err;
}

// The kernel's name of a video node, as one line of plain text.
QString node_name(const QString& sys_root, const QString& node) {
  QFile f(sys_root + QStringLiteral("/class/video4linux/") + node + QStringLiteral("/name"));
  QString name;
  if (f.open(QIODevice::ReadOnly)) name = QString::fromUtf8(f.read(4096));
  // Control characters and Unicode line breaks become blanks, which simplified() then merges, so
  // "HD Webcam" with a line end gives "HD Webcam". A missing or blank name falls back to the
  // node's, such as "video0".
  for (QChar& c : name)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
  name = name.simplified();
  return name.isEmpty() ? node : name;
}

// Takes the numbered video nodes in order, asks ffmpeg for the formats of each, and keeps those
// that report one. This costs one ffmpeg run per node, and a run that times out ends the listing
// with an exception, which local_cameras catches.
QList<LocalCamera> v4l2_cameras(const QString& ffmpeg) {
  const auto [dev_root, sys_root] = video_roots();
  static const QRegularExpression video_node(QStringLiteral("^video([0-9]+)$"));
  std::vector<std::pair<long long, QString>> nodes;
  // Device nodes are not regular files; QDir::System is what makes them appear in the list.
  for (const QString& entry : QDir(dev_root).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch m = video_node.match(entry);
    if (m.hasMatch()) nodes.emplace_back(m.captured(1).toLongLong(), entry);
  }
  // The number is the pair's first member, so video2 comes before video10, which sorting by name
  // would reverse.
  std::sort(nodes.begin(), nodes.end());
  QList<LocalCamera> cameras;
  QSet<QString> names;
  for (const auto& [number, node] : nodes) {
    const QString device = QDir(dev_root).filePath(node);
    // Only a node that captures video lists formats; a camera's metadata
    // node and other devices of the kind are left out.
    const V4l2Formats formats = parse_v4l2_formats(
        run_listing(ffmpeg, {"-hide_banner", "-f", "v4l2", "-list_formats", "all", "-i", device.toStdString()}));
    if (!formats.capture) continue;
    QString name = node_name(sys_root, node);
    // Two cameras of one model share a kernel name. The first keeps it and a second becomes "USB
    // Camera (/dev/video2)", so that a list of names alone can tell them apart.
    if (names.contains(name)) name += QStringLiteral(" (%1)").arg(device);
    names.insert(name);
    cameras.append(LocalCamera{name, device, formats.mjpeg});
  }
  return cameras;
}

}  // namespace

CameraInput local_camera_input() {
  std::lock_guard lock(g_camera_seams_lock);
  if (g_camera_input) return *g_camera_input;
  return platform::os_profile().windows ? CameraInput::DirectShow : CameraInput::Video4Linux2;
}

void set_local_camera_input_for_tests(std::optional<CameraInput> input) {
  std::lock_guard lock(g_camera_seams_lock);
  g_camera_input = input;
}

void set_video_roots_for_tests(std::optional<std::pair<QString, QString>> dev_and_sys) {
  std::lock_guard lock(g_camera_seams_lock);
  g_video_roots = std::move(dev_and_sys);
}

// An exception, such as a listing that timed out, becomes a warning in the log and an empty list,
// so callers cannot tell it from having no camera.
QList<LocalCamera> local_cameras(const QString& ffmpeg) {
  try {
    if (local_camera_input() == CameraInput::Video4Linux2) return v4l2_cameras(ffmpeg);
    // DirectShow opens a camera by name, so the device stays empty; that is what later sends
    // local_capture_args to its DirectShow form.
    QList<LocalCamera> cameras;
    for (const QString& name : parse_dshow_devices(
             run_listing(ffmpeg, {"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"})))
      cameras.append(LocalCamera{name, QString(), true});
    return cameras;
  } catch (const std::exception& e) {
    app_log().warning(
        QStringLiteral("listing local cameras with %1 failed: %2").arg(ffmpeg, QString::fromUtf8(e.what())));
    return {};
  }
}

QStringList list_local_cameras(const QString& ffmpeg) {
  QStringList names;
  for (const LocalCamera& camera : local_cameras(ffmpeg)) names << camera.name;
  return names;
}

V4l2Formats parse_v4l2_formats(const QString& text) {
  // "[video4linux2,v4l2 @ 0x...] Compressed:       mjpeg :   Motion-JPEG : 640x480 ..."
  // "[video4linux2,v4l2 @ 0x...] Raw       :     yuyv422 :    YUYV 4:2:2 : 640x480 ..."
  static const QRegularExpression format(QStringLiteral("\\]\\s*(Compressed|Raw)\\s*:\\s*(\\S+)\\s*:"));
  // In the samples above, the first line captures "Compressed" and "mjpeg" and sets both flags;
  // the second captures "Raw" and "yuyv422" and sets only capture. Text without such a line leaves
  // the result as it was created.
  V4l2Formats found;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch m = format.match(line);
    if (!m.hasMatch()) continue;
    found.capture = true;
    if (m.captured(1) == QLatin1String("Compressed") && m.captured(2) == QLatin1String("mjpeg")) found.mjpeg = true;
  }
  return found;
}

// Copes with two layouts: devices listed under a video or audio heading, and lines tagged
// individually, such as "HD Webcam" (video). Keywords are sought in the lower-cased line, but the
// name is taken from the raw one, because the capture command needs its exact spelling.
QStringList parse_dshow_devices(const QString& text) {
  static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
  QStringList names;
  QSet<QString> seen;
  bool video_section = false;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.toLower();
    if (line.contains(QLatin1String("directshow video devices"))) {
      video_section = true;
      continue;
    }
    if (line.contains(QLatin1String("directshow audio devices"))) {
      video_section = false;
      continue;
    }
    if (line.contains(QLatin1String("alternative name"))) continue;
    QRegularExpressionMatch m = quoted.match(raw);
    if (!m.hasMatch()) continue;
    const QString name = m.captured(1);
    if (name.startsWith(QLatin1String("@device"), Qt::CaseInsensitive)) continue;
    // The tag on the line outranks the heading, so an audio device is dropped even inside a video
    // section.
    if (line.contains(QLatin1String("(audio)"))) continue;
    if (!(line.contains(QLatin1String("(video)")) || line.contains(QLatin1String("(none)")) || video_section)) continue;
    // The name is the only handle on a DirectShow camera here, so a repeated one would add nothing
    // to choose from.
    if (seen.contains(name)) continue;
    seen.insert(name);
    names << name;
  }
  return names;
}

namespace {

// The shared start of both capture commands. ffmpeg applies an option to the next file named after
// it, so the buffering and queue settings have to come before the "-i" that the callers append.
QStringList low_delay_input(const QString& ffmpeg) {
  return {ffmpeg,
          QStringLiteral("-hide_banner"),
          QStringLiteral("-loglevel"),
          QStringLiteral("error"),
          QStringLiteral("-fflags"),
          QStringLiteral("nobuffer"),
          QStringLiteral("-flags"),
          QStringLiteral("low_delay"),
          QStringLiteral("-thread_queue_size"),
          QStringLiteral("512")};
}

}  // namespace

// The DirectShow form: writes a stream of JPEG frames to standard output, which the final "-"
// stands for. "video=" and the name form one list element, so blanks in the name need no quoting.
QStringList local_capture_args(const QString& ffmpeg, const QString& camera, const CaptureOptions& o) {
  QStringList args = low_delay_input(ffmpeg);
  args << QStringLiteral("-f") << QStringLiteral("dshow") << QStringLiteral("-rtbufsize") << QStringLiteral("64M");
  // Before "-i" the rate is a request to the camera; the "-r" after it sets the rate of the
  // output. Without a rate both are left out and ffmpeg decides.
  if (o.frame_rate) args << QStringLiteral("-framerate") << QString::number(*o.frame_rate);
  args << QStringLiteral("-i") << QStringLiteral("video=") + camera;
  args << QStringLiteral("-an") << QStringLiteral("-vf")
       << QStringLiteral("scale=%1:%2").arg(QString::number(o.width), QString::number(o.height));
  if (o.frame_rate) args << QStringLiteral("-r") << QString::number(*o.frame_rate);
  args << QStringLiteral("-flush_packets") << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("mjpeg")
       << QStringLiteral("-q:v") << QString::number(o.quality) << QStringLiteral("-");
  return args;
}

// The form for a LocalCamera: an empty device means DirectShow and goes to the overload above,
// otherwise the node is opened through Video4Linux2.
QStringList local_capture_args(const QString& ffmpeg, const LocalCamera& camera, const CaptureOptions& o) {
  if (camera.device.isEmpty()) return local_capture_args(ffmpeg, camera.name, o);
  QStringList args = low_delay_input(ffmpeg);
  args << QStringLiteral("-f") << QStringLiteral("v4l2");
  // Asks the camera for its compressed frames. It is passed only when the listing showed the
  // format, as a camera without it could not honour the request.
  if (camera.mjpeg) args << QStringLiteral("-input_format") << QStringLiteral("mjpeg");
  if (o.frame_rate) args << QStringLiteral("-framerate") << QString::number(*o.frame_rate);
  args << QStringLiteral("-i") << camera.device;
  args << QStringLiteral("-an") << QStringLiteral("-vf")
       << QStringLiteral("scale=%1:%2").arg(QString::number(o.width), QString::number(o.height));
  if (o.frame_rate) args << QStringLiteral("-r") << QString::number(*o.frame_rate);
  args << QStringLiteral("-flush_packets") << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("mjpeg");
  // After "-i" this names the encoder; before it, the same option would choose the decoder for the
  // input.
  if (!camera.mjpeg) args << QStringLiteral("-c:v") << QStringLiteral("mjpeg");
  args << QStringLiteral("-q:v") << QString::number(o.quality) << QStringLiteral("-");
  return args;
}

}  // namespace velmora::ffmpeg_tools
