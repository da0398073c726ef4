#pragma once
// The settings store: ~/.velmora/settings.json, shared by every process of
// the program. Reads are cached by the file's signature; every change is a
// locked read-merge-replace of the whole file. Passwords never reach the
// file: they live in the operating system's credential store.
//
// All functions may be called from any thread; one re-entrant, process-wide
// lock (the store lock) serialises them.
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "velmora/util/json.h"

namespace velmora::settings {

using util::Json;

inline constexpr int FONT_SIZE_MIN = 6;
inline constexpr int FONT_SIZE_MAX = 40;
// Renderer choices of the device-screen panel, in this order.
inline const QStringList SCREEN_BACKENDS = {QStringLiteral("scrcpy"), QStringLiteral("screencap")};

// The schema: 36 keys with their defaults, in file order.
const Json& DEFAULTS();

// Resolved on every call from the home folder.
QString settings_dir();
QString settings_file();

// A fresh copy of all settings: every schema key present, unknown keys kept.
// Never throws.
Json load();

// One value. Schema keys are always present, so `fallback` only matters for
// a key the schema does not know and the file does not hold; without one
// such a key gives null. Never throws.
Json get(const QString& key, const std::optional<Json>& fallback = std::nullopt);
// Typed conveniences over get(): the value when it has that type, else the
// fallback.
QString get_text(const QString& key, const QString& fallback = QString());
long long get_int(const QString& key, long long fallback = 0);
bool get_bool(const QString& key, bool fallback = false);
QStringList get_list(const QString& key);

// Writes a whole map (coerced, completed with defaults), replacing the file
// without merging. Throws the write error.
void save(const Json& settings);
// Merges the changes into the current file and writes it; an empty map does
// nothing. Throws the write error.
void update(const Json& changes);
void set(const QString& key, const Json& value);
// Remembers one change and writes it after `delay_seconds` of quiet, on a
// background timer thread. A later value for the same key replaces the
// earlier one.
void set_later(const QString& key, const Json& value, double delay_seconds = 0.6);
// Writes the remembered changes now; a failure becomes the warning
// "Velmora could not save settings: <error>" and the changes are dropped.
// Also runs at normal process exit.
void flush_pending();
// Puts `value` first in a list setting, dropping equal entries, keeping at
// most `cap`. An empty value does nothing. Throws the write error.
void add_recent(const QString& key, const QString& value, int cap = 10);

// Remembered passwords (credential store only). Reading gives "" when there
// is none or the store fails; storing "" deletes; store errors are ignored.
QString deploy_password();
void set_deploy_password(const QString& password);
QString webcam_remote_password();
void set_webcam_remote_password(const QString& password);

// The tool locator's hook: the trimmed `adb_path` / `scrcpy_path` setting
// (any key), or nothing when blank, not text or unreadable. Never throws.
std::optional<QString> settings_tool_path(const QString& key);

// Cross-process guard of one data file for a read-modify-write: holds the
// store lock, and the lock file "<data file>.lock" when it can be taken
// within `timeout_seconds` of the data file's last change (waiting in turn,
// through the gate "<data file>.lock.queue"; while other writers change the
// file, the wait goes on); otherwise the body runs without it. Nested
// guards of one path in one thread do not touch the lock file again.
class FileLock {
 public:
  explicit FileLock(const QString& data_path, double timeout_seconds = 5.0);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Whether this guard (or an outer one of the same path) holds the lock file.
  bool holds_lock_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Replaces the file at `path` with `value` durably and atomically: a
// temporary ".velmora-*.tmp" beside it (owner-only), the exact JSON layout
// (indent 2, non-ASCII escaped, no final line break), flushed to disk, then
// renamed over the target (a refused rename is retried up to 6 attempts).
// Throws std::system_error; the temporary file is removed on failure.
void atomic_write_json(const QString& path, const Json& value);

}  // namespace velmora::settings
