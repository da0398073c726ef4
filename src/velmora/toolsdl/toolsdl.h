#pragma once
// The per-user tool cache (~/.velmora/tools): downloads of Google's Android
// platform-tools and of the Windows build of scrcpy, their verification
// against the publishers' checksums, an extraction that never writes outside
// its target, and the swap of a fully extracted copy into place.
//
// Everything here blocks and runs on the caller's thread; callbacks are
// called on that thread too.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

#include "velmora/exceptions.h"
#include "velmora/util/json.h"
#include "velmora/util/seconds.h"

namespace velmora {

// A failed HTTP request or transfer (status() is the HTTP status, 0 for a
// network failure, a short body or a refused address).
class DownloadError : public ADBError {
 public:
  explicit DownloadError(const QString& message, int status = 0);
  const char* type_name() const noexcept override { return "DownloadError"; }
  int status() const { return status_; }

 private:
  int status_;
};

// The caller's cancel flag stopped the transfer.
class DownloadCancelled : public DownloadError {
 public:
  explicit DownloadCancelled(const QString& message);
  const char* type_name() const noexcept override { return "DownloadCancelled"; }
};

// ---- the cache layout ----
QString tools_dir();                      // ~/.velmora/tools (nothing is created)
QString adb_dir();                        // tools_dir()/platform-tools
QString scrcpy_dir();                     // tools_dir()/scrcpy
std::optional<QString> managed_adb();     // the cached adb executable, when it exists
std::optional<QString> managed_scrcpy();  // the cached scrcpy executable, when it exists
bool scrcpy_download_supported();         // Windows only

// ---- endpoints ----
// The host addresses are settings outside the settings schema; the paths are
// fixed. Values are "scheme://host[:port]"; a trailing "/" is ignored.
inline constexpr const char* TOOLS_REPOSITORY_URL_KEY = "tools_repository_url";
inline constexpr const char* SCRCPY_RELEASE_URL_KEY = "scrcpy_release_url";
inline constexpr const char* DEFAULT_TOOLS_REPOSITORY_URL = "https://dl.google.com";
inline constexpr const char* DEFAULT_SCRCPY_RELEASE_URL = "https://api.github.com";

inline constexpr const char* PLATFORM_TOOLS_REPO_XML = "/android/repository/repository2-3.xml";
inline constexpr const char* PLATFORM_TOOLS_BASE = "/android/repository/";
inline constexpr const char* SCRCPY_RELEASES_API = "/repos/Genymobile/scrcpy/releases/latest";

// Answers a settings key with its value, or nothing to keep the default.
using EndpointLookup = std::function<std::optional<QString>(const QString& key)>;
// Replaces the look-up (an empty function restores the defaults).
void set_endpoint_lookup(EndpointLookup lookup);
// The host address of `key` (setting or default), without a trailing "/".
QString endpoint_base(const QString& key);
// Full addresses.
QString platform_tools_repo_xml_url();
QString platform_tools_base_url();
QString platform_tools_latest_url(const QString& os_key);  // the "latest" alias archive
QString scrcpy_releases_api_url();

// ---- downloads ----
using ProgressCallback = std::function<void(int percent)>;

struct ToolDownloadOptions {
  bool force = false;
  ProgressCallback on_progress;
  // Installs an archive whose digest cannot be checked (no published digest,
  // an unsupported digest, no checksum list) after a warning. Without it such
  // an archive is refused before it is downloaded.
  bool allow_unverified = false;
  // Receives the warning about an unverified install (it is logged as well).
  std::function<void(const QString&)> on_warning;
  // Stops a running transfer once true (DownloadCancelled is thrown).
  const std::atomic<bool>* cancel = nullptr;
};

// Path of the managed adb. Throws DownloadError (network, HTTP), ADBError
// (verification, extraction, swap) or ADBNotFoundError (layout).
QString download_platform_tools(bool force = false, ProgressCallback on_progress = {});
QString download_platform_tools(const ToolDownloadOptions& options);
// Path of the managed scrcpy; as above, and ADBNotFoundError off Windows or
// without a suitable release asset.
QString download_scrcpy(bool force = false, ProgressCallback on_progress = {});
QString download_scrcpy(const ToolDownloadOptions& options);

// The platform-tools archive that the repository manifest offers for this
// system; every field is present only when the manifest gives it.
struct PlatformToolsArchive {
  std::optional<QString> version;  // "35.0.2"
  std::optional<QString> url;
  std::optional<long long> size;
  std::optional<QString> checksum;       // lower-case hexadecimal
  std::optional<QString> checksum_type;  // lower-case digest name, "sha1" when unnamed
  bool empty() const { return !version && !url && !size && !checksum && !checksum_type; }
  util::Json to_json() const;  // the present keys in the order above
};
// Never throws: an empty record when the manifest cannot be fetched or read.
PlatformToolsArchive latest_adb_archive();

namespace toolsdl {

// ---- module internals, shared with tool provisioning and the tests ----

inline constexpr const char* RELEASE_CACHE_FILE = ".scrcpy-release.json";
inline constexpr const char* STAMP_FILE = ".stamp";

// "windows", "darwin" or "linux" from the OS profile.
QString os_key();
// The repository manifest's word for this system: "windows", "macosx", "linux".
QString manifest_os_word();
// Creates the cache folder with its parents; throws ADBError when it cannot.
void ensure_tools_dir();

// The scrcpy release document and whether the feed confirmed it just now.
struct ReleaseInfo {
  util::Json document;
  bool authoritative = false;
};
// Revalidates the cached document with its ETag. Throws only when the feed
// fails and no document is cached.
ReleaseInfo github_release(Seconds timeout = Seconds::whole(30));
util::Json github_release_json(Seconds timeout = Seconds::whole(30));

// The chosen Windows archive of a release document.
struct ScrcpyAsset {
  QString url;
  QString name;
  std::optional<QString> checksums_url;
};
// Throws ADBNotFoundError off Windows and without a suitable asset.
ScrcpyAsset scrcpy_assets();
ScrcpyAsset choose_scrcpy_asset(const util::Json& document, const QString& flavour);
// "win64" or "win32" for this machine.
QString scrcpy_flavour();

// Reads the repository manifest for the given system word; relative archive
// names are resolved against `archive_base`.
PlatformToolsArchive parse_repository_manifest(const QByteArray& xml, const QString& os_word,
                                               const QString& archive_base);
// The digest that a SHA256SUMS list gives for `asset_name`, lower-cased.
std::optional<QString> sha256_for_asset(const QString& list, const QString& asset_name);
// Lower-case hexadecimal digest of a file (read in 1 MiB blocks), or nothing
// for a digest name that is not offered ("sha1", "sha256", ...).
std::optional<QString> file_digest(const QString& path, const QString& algorithm);

// Streams `url` into `dest` with the User-Agent and a 60 s limit for the
// connection and between reads.
void download(const QString& url, const QString& dest, const ProgressCallback& on_progress,
              const std::atomic<bool>* cancel = nullptr);

// Tests every member's CRC; throws ADBError.
void check_zip(const QString& path);
// Extracts below `parent` (or into `flatten_target`, dropping the archive's
// single top folder). Refuses the whole archive, before writing anything,
// when a member would land outside the target: an absolute name, a drive
// prefix, a ".." component, or a link that points outside. Files marked
// executable in the archive get mode 0755 (off Windows).
void extract_zip(const QString& archive, const QString& parent,
                 const std::optional<QString>& flatten_target = std::nullopt);

// Stops the adb server through the given adb, else the managed one, else the
// one the tool search finds; every failure is ignored.
void kill_adb_server(const std::optional<QString>& adb = std::nullopt);
// Moves `new_dir` to `dest`, keeping the replaced copy as dest + ".old".
void swap_dir(const QString& new_dir, const QString& dest);
// Off Windows: mode 0755 on the managed adb; errors ignored.
void chmod_x(const QString& path);
// Windows: copies adb.exe and its two DLLs from platform-tools/ into scrcpy/.
void sync_scrcpy_adb();

}  // namespace toolsdl
}  // namespace velmora
