#include "velmora/state/settings.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "velmora/config.h"
#include "velmora/platform/files.h"
#include "velmora/state/credentials.h"
#include "velmora/util/text.h"

namespace velmora::settings {

namespace {

// ---------------------------------------------------------------- schema

Json make_defaults() {
  Json d = Json::object();
  d["settings_version"] = 4;
  d["theme"] = "dark";
  d["theme_last_dark"] = "dark";
  d["theme_last_light"] = "light";
  d["term_font"] = "Consolas";
  d["term_font_size"] = 12;
  d["adb_path"] = "";
  d["scrcpy_path"] = "";
  d["ffmpeg_path"] = "";
  d["scrcpy_max_size"] = 0;
  d["scrcpy_bit_rate"] = "16M";
  d["scrcpy_video_codec"] = "";
  d["scrcpy_audio"] = true;
  d["scrcpy_audio_source"] = "output";
  d["scrcpy_audio_codec"] = "opus";
  d["scrcpy_audio_bit_rate"] = "128K";
  d["scrcpy_audio_buffer"] = 50;
  d["scrcpy_audio_output_buffer"] = 10;
  d["scrcpy_audio_dup"] = false;
  d["scrcpy_turn_screen_off"] = false;
  d["scrcpy_stay_awake"] = true;
  d["logcat_format"] = "threadtime";
  d["screen_backend"] = "scrcpy";
  d["compact_ribbon"] = true;
  d["make_shortcut_first_run"] = true;
  d["auto_update"] = true;
  d["duplicate_device_action"] = "ask";
  d["auto_save_targets"] = true;
  d["recent_network_hosts"] = Json::array();
  d["recent_remote_hosts"] = Json::array();
  d["webcam_remote_host"] = "";
  d["webcam_remote_user"] = "";
  d["webcam_remote_domain"] = "";
  d["deploy_user"] = "";
  d["deploy_remember"] = true;
  d["mute_popups_with_log"] = true;
  return d;
}

constexpr const char* DEPLOY_SERVICE = "velmora-deploy";
constexpr const char* DEPLOY_ACCOUNT = "::default";
constexpr const char* WEBCAM_SERVICE = "velmora-webcam";
constexpr const char* WEBCAM_ACCOUNT = "::remote-default";

void warn(const QString& message) {
  const QByteArray line = message.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

// A value written as a literal in warnings: text in single quotes, truth
// values as True/False, null as None.
QString literal(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return QStringLiteral("None");
    case Json::value_t::boolean:
      return QString::fromLatin1(util::py_bool(v.get<bool>()));
    case Json::value_t::string:
      return util::quoted(QString::fromStdString(v.get<std::string>()));
    case Json::value_t::number_float:
      return QString::fromStdString(util::float_repr(v.get<double>()));
    case Json::value_t::array: {
      QStringList parts;
      for (const auto& item : v) parts << literal(item);
      return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Json::value_t::object: {
      QStringList parts;
      for (auto it = v.begin(); it != v.end(); ++it)
        parts << util::quoted(QString::fromStdString(it.key())) + QStringLiteral(": ") + literal(it.value());
      return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
      return QString::fromStdString(v.dump());
  }
}

std::optional<long long> whole_number(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
      return std::nullopt;
    return v.get<long long>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
  }
  return std::nullopt;
}

// The value coerced to the type of the schema default, or nothing when no
// rule accepts it.
std::optional<Json> coerce_value(const Json& value, const Json& fallback) {
  if (fallback.is_boolean()) {
    if (value.is_boolean()) return value;
    if (value.is_number() && !value.is_boolean()) {
      const double d = value.get<double>();
      if (d == 0.0) return Json(false);
      if (d == 1.0) return Json(true);
      return std::nullopt;
    }
    if (value.is_string()) {
      const QString t = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
      if (t == u"1" || t == u"on" || t == u"yes" || t == u"true") return Json(true);
      if (t.isEmpty() || t == u"0" || t == u"no" || t == u"off" || t == u"false") return Json(false);
    }
    return std::nullopt;
  }
  if (fallback.is_number_integer()) {
    if (value.is_boolean()) return std::nullopt;
    if (const auto n = whole_number(value)) return Json(*n);
    if (value.is_string()) {
      static const QRegularExpression digits(QStringLiteral("^\\s*-?[0-9]+\\s*$"));
      const QString t = QString::fromStdString(value.get<std::string>());
      if (digits.match(t).hasMatch()) {
        bool ok = false;
        const long long n = t.trimmed().toLongLong(&ok);
        if (ok) return Json(n);
      }
    }
    return std::nullopt;
  }
  if (fallback.is_string()) {
    if (value.is_string()) return value;
    if (value.is_null()) return fallback;
    return std::nullopt;
  }
  if (fallback.is_array()) {
    if (!value.is_array()) return std::nullopt;
    Json out = Json::array();
    for (const auto& item : value)
      if (item.is_string()) out.push_back(item);
    return out;
  }
  return value;
}

Json coerce(const std::string& key, const Json& value) {
  const Json& fallback = DEFAULTS()[key];
  if (auto v = coerce_value(value, fallback)) return *v;
  warn(QStringLiteral("Velmora ignored invalid setting %1=%2; using %3.")
           .arg(QString::fromStdString(key), literal(value), literal(fallback)));
  return fallback;
}

// Schema keys in schema order, coerced, then unknown keys in their order.
Json overlay(Json base, const Json& changes) {
  if (!changes.is_object()) return base;
  const Json& defaults = DEFAULTS();
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    if (defaults.contains(it.key()))
      base[it.key()] = coerce(it.key(), it.value());
    else
      base[it.key()] = it.value();
  }
  return base;
}

// ---------------------------------------------------------------- files

std::filesystem::path fs_path(const QString& p) { return std::filesystem::path(p.toStdU16String()); }

// The atomic replace gives every write a new file; its identity and change
// time catch a same-size write within the file system's clock tick.
using Signature = platform::FileSignature;

std::optional<Signature> signature(const QString& path) { return platform::file_signature(path.toStdString()); }

[[noreturn]] void throw_errno(int err, const QString& what) {
  throw std::system_error(err, std::generic_category(), what.toStdString());
}

// ---------------------------------------------------------------- state

struct Cache {
  bool filled = false;
  QString path;
  std::optional<Signature> sig;
  std::shared_ptr<const Json> map;
};

struct HeldLock {
  int count = 0;
  int fd = -1;  // -1: proceeding without the lock file
};

struct Store {
  std::recursive_mutex lock;
  Cache cache;
  Json pending = Json::object();
  std::map<QString, HeldLock> held;
};

Store& store() {
  static auto* s = new Store();  // never destroyed: used by the exit hook and the timer thread
  return *s;
}

// The settings file's top-level value, or why it cannot be read. A missing
// file reads as null.
struct RawRead {
  Json raw;
  std::optional<QString> error;
};

RawRead read_raw(const QString& path) {
  QFile file(path);
  std::error_code missing;
  if (!std::filesystem::exists(fs_path(path), missing)) return {};  // also a link to nothing yet
  if (!file.open(QIODevice::ReadOnly)) return {Json(), file.errorString()};
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return {Json(), file.errorString()};
  RawRead out;
  try {
    out.raw = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const std::exception& e) {
    return {Json(), QString::fromUtf8(e.what())};
  }
  if (!out.raw.is_null() && !out.raw.is_object())
    return {Json(), QStringLiteral("settings file must contain a JSON object")};
  return out;
}

Json read_file(const QString& path) {
  Json data = DEFAULTS();
  const RawRead read = read_raw(path);
  if (read.error) {
    warn(QStringLiteral("Velmora could not load settings from %1: %2. Using defaults.").arg(path, *read.error));
    return DEFAULTS();
  }
  const Json& raw = read.raw;
  if (raw.is_null()) return data;

  data = overlay(std::move(data), raw);

  // Migration, in memory only; the next write stores it.
  long long version = 0;
  if (raw.contains("settings_version") && data["settings_version"].is_number_integer())
    version = data["settings_version"].get<long long>();
  if (version < 4) {
    if (version < 3 && QString::fromStdString(data["scrcpy_bit_rate"].get<std::string>()).toUpper() == u"8M")
      data["scrcpy_bit_rate"] = "16M";
    if (data["term_font_size"] == 10) data["term_font_size"] = 12;
    data["settings_version"] = 4;
  }
  return data;
}

std::shared_ptr<const Json> read_cached() {
  Store& s = store();
  std::lock_guard lock(s.lock);
  const QString path = settings_file();
  const auto sig = signature(path);
  if (s.cache.filled && s.cache.path == path && s.cache.sig == sig) return s.cache.map;
  auto map = std::make_shared<const Json>(read_file(path));
  s.cache = Cache{true, path, sig, map};
  return map;
}

// A settings file that cannot be read is the user's (one typo makes it
// so): before it is replaced it is kept beside as "settings.json.invalid",
// replacing an older one. Throws when it cannot be kept, so that it is never
// lost to a write.
void keep_unreadable(const QString& path) {
  const RawRead read = read_raw(path);
  if (!read.error) return;
  const QString kept = path + QStringLiteral(".invalid");
  QFile::remove(kept);
  QFile source(path);
  if (!source.copy(kept))
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            QStringLiteral("cannot keep the unreadable settings file %1 as %2: %3")
                                .arg(path, kept, source.errorString())
                                .toStdString());
  warn(QStringLiteral("Velmora kept the unreadable settings file as %1 before saving new settings.").arg(kept));
}

// ---------------------------------------------------------------- debounce

struct Timer {
  std::mutex mutex;
  std::condition_variable cv;
  bool armed = false;
  unsigned long long generation = 0;
  std::chrono::steady_clock::time_point deadline;
  bool thread_started = false;
};

Timer& timer() {
  static auto* t = new Timer();  // never destroyed: its detached thread waits on it
  return *t;
}

void timer_thread() {
  Timer& t = timer();
  std::unique_lock lock(t.mutex);
  for (;;) {
    t.cv.wait(lock, [&] { return t.armed; });
    const auto generation = t.generation;
    const auto deadline = t.deadline;
    if (t.cv.wait_until(lock, deadline, [&] { return t.generation != generation || !t.armed; })) continue;
    t.armed = false;
    lock.unlock();
    flush_pending();
    lock.lock();
  }
}

void arm_timer(double delay_seconds) {
  Timer& t = timer();
  std::lock_guard lock(t.mutex);
  t.armed = true;
  ++t.generation;
  t.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(std::max(0.0, delay_seconds)));
  if (!t.thread_started) {
    t.thread_started = true;
    std::thread(timer_thread).detach();  // does not keep the process alive
  }
  t.cv.notify_all();
}

void cancel_timer() {
  Timer& t = timer();
  std::lock_guard lock(t.mutex);
  if (!t.armed) return;
  t.armed = false;
  ++t.generation;
  t.cv.notify_all();
}

void flush_at_exit() {
  try {
    flush_pending();
  } catch (...) {
  }
  // Wait for a write the timer thread may have in flight, and keep the store
  // for this thread from here on, so that no write starts while the process
  // tears down its static objects. The store is never destroyed.
  store().lock.lock();
}

// ---------------------------------------------------------------- passwords

QString read_password(const char* service, const char* account) {
  try {
    return credentials::store()->read(QString::fromLatin1(service), QString::fromLatin1(account));
  } catch (...) {
    return QString();
  }
}

void store_password(const char* service, const char* account, const QString& password) {
  try {
    auto cs = credentials::store();
    if (password.isEmpty())
      cs->remove(QString::fromLatin1(service), QString::fromLatin1(account));
    else
      cs->write(QString::fromLatin1(service), QString::fromLatin1(account), password);
  } catch (...) {
  }
}

}  // namespace

const Json& DEFAULTS() {
  static const auto* d = new Json(make_defaults());
  return *d;
}

QString settings_dir() { return user_dir(); }
QString settings_file() { return user_path(QStringLiteral("settings.json")); }

Json load() {
  try {
    return *read_cached();
  } catch (...) {
    return DEFAULTS();
  }
}

Json get(const QString& key, const std::optional<Json>& fallback) {
  try {
    const auto map = read_cached();
    const std::string k = key.toStdString();
    if (map->contains(k)) return (*map)[k];
  } catch (...) {
  }
  return fallback.value_or(Json());
}

QString get_text(const QString& key, const QString& fallback) {
  const Json v = get(key);
  return v.is_string() ? QString::fromStdString(v.get<std::string>()) : fallback;
}

long long get_int(const QString& key, long long fallback) {
  const Json v = get(key);
  return v.is_number_integer() ? v.get<long long>() : fallback;
}

bool get_bool(const QString& key, bool fallback) {
  const Json v = get(key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

QStringList get_list(const QString& key) {
  QStringList out;
  const Json v = get(key);
  if (v.is_array())
    for (const auto& item : v)
      if (item.is_string()) out << QString::fromStdString(item.get<std::string>());
  return out;
}

void save(const Json& settings) {
  const Json out = overlay(DEFAULTS(), settings);
  Store& s = store();
  std::lock_guard lock(s.lock);
  const QString path = settings_file();
  FileLock guard(path);
  keep_unreadable(path);
  atomic_write_json(path, out);
  s.cache = Cache{true, path, signature(path), std::make_shared<const Json>(out)};
}

void update(const Json& changes) {
  if (!changes.is_object() || changes.empty()) return;
  Store& s = store();
  std::lock_guard lock(s.lock);
  FileLock guard(settings_file());
  Json current = load();
  for (auto it = changes.begin(); it != changes.end(); ++it) current[it.key()] = it.value();
  save(current);
}

void set(const QString& key, const Json& value) {
  Json changes = Json::object();
  changes[key.toStdString()] = value;
  update(changes);
}

void set_later(const QString& key, const Json& value, double delay_seconds) {
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(flush_at_exit); });
  Store& s = store();
  std::lock_guard lock(s.lock);
  s.pending[key.toStdString()] = value;
  arm_timer(delay_seconds);
}

void flush_pending() {
  Json changes;
  {
    Store& s = store();
    std::lock_guard lock(s.lock);
    cancel_timer();
    changes = std::move(s.pending);
    s.pending = Json::object();
  }
  if (!changes.is_object() || changes.empty()) return;
  try {
    update(changes);
  } catch (const std::exception& e) {
    warn(QStringLiteral("Velmora could not save settings: %1").arg(QString::fromUtf8(e.what())));
  }
}

void add_recent(const QString& key, const QString& value, int cap) {
  if (value.isEmpty()) return;
  Store& s = store();
  std::lock_guard lock(s.lock);
  FileLock guard(settings_file());
  Json current = load();
  const std::string k = key.toStdString();
  const std::string v = value.toStdString();
  Json list = Json::array();
  list.push_back(v);
  if (current.contains(k) && current[k].is_array())
    for (const auto& item : current[k])
      if (!(item.is_string() && item.get<std::string>() == v)) list.push_back(item);
  while (static_cast<long long>(list.size()) > std::max(cap, 0)) list.erase(list.size() - 1);
  current[k] = list;
  save(current);
}

QString deploy_password() { return read_password(DEPLOY_SERVICE, DEPLOY_ACCOUNT); }
void set_deploy_password(const QString& password) { store_password(DEPLOY_SERVICE, DEPLOY_ACCOUNT, password); }
QString webcam_remote_password() { return read_password(WEBCAM_SERVICE, WEBCAM_ACCOUNT); }
void set_webcam_remote_password(const QString& password) { store_password(WEBCAM_SERVICE, WEBCAM_ACCOUNT, password); }

std::optional<QString> settings_tool_path(const QString& key) {
  try {
    const Json v = get(key);
    if (!v.is_string()) return std::nullopt;
    const QString path = QString::fromStdString(v.get<std::string>()).trimmed();
    if (path.isEmpty()) return std::nullopt;
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- FileLock

struct FileLock::Impl {
  std::unique_lock<std::recursive_mutex> store_lock;
  QString lock_path;
  bool nested = false;
};

namespace {

int open_lock_file(const QString& lock_path) {
  if (!QDir().mkpath(QFileInfo(lock_path).absolutePath())) return -1;
  return platform::open_lock_file(lock_path.toStdString());
}

// A wait for the lock file that its own thread carries out in the system's
// lock queue. Whoever of the caller and that thread finishes last closes
// the files: a caller that gave up leaves the lock, once granted, to be
// released at once.
struct LockWait {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;
  int fd = -1;  // the lock file, locked once `finished` and >= 0
};

// Waits for the lock file through the gate beside it ("<lock>.queue"): a
// writer takes the gate, then waits for the lock itself, then lets the gate
// go. So only one process at a time waits for the lock, and one that just
// released it and comes back at once (a burst of writes) meets the gate and
// queues behind it instead of taking the lock again ahead of the waiter: no
// writer is starved into its time limit, after which its change would go
// ahead unguarded. Processes that lock only the lock file itself still
// exclude every other writer; they merely skip the queue.
// What tells one version of the data file from the next: every write
// replaces the file (a new file renamed over it), which changes its
// modification and status-change times.
struct DataVersion {
  bool exists = false;
  qint64 size = 0;
  qint64 modified = 0;
  qint64 changed = 0;
  bool operator==(const DataVersion&) const = default;
};

DataVersion data_version(const QString& data_path) {
  const QFileInfo info(data_path);
  if (!info.exists()) return {};
  return {true, info.size(), info.lastModified().toMSecsSinceEpoch(), info.metadataChangeTime().toMSecsSinceEpoch()};
}

// The time limit of a wait for the lock file bounds a holder that keeps it
// without writing (a hung process): it runs from the last change of the data
// file, so that a queue of writers that each finish in turn, however long it
// is, never pushes the last of them past its limit into an unguarded write
// that would lose a change.
class WaitLimit {
 public:
  WaitLimit(const QString& data_path, double timeout_seconds)
      : data_path_(data_path),
        limit_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, timeout_seconds)))),
        seen_(data_version(data_path)),
        deadline_(std::chrono::steady_clock::now() + limit_) {}
  // How often the data file is looked at while waiting.
  static constexpr std::chrono::milliseconds TICK{100};
  // Whether the wait may go on: the limit has not run out since the data
  // file was last seen to change.
  bool more() {
    const auto now = std::chrono::steady_clock::now();
    const DataVersion current = data_version(data_path_);
    if (current != seen_) {
      seen_ = current;
      deadline_ = now + limit_;
    }
    return now < deadline_;
  }
  std::chrono::steady_clock::time_point next_look() const {
    return std::min(deadline_, std::chrono::steady_clock::now() + TICK);
  }

 private:
  QString data_path_;
  std::chrono::steady_clock::duration limit_;
  DataVersion seen_;
  std::chrono::steady_clock::time_point deadline_;
};

int acquire_lock_file(const QString& data_path, const QString& lock_path, double timeout_seconds) {
  const int fd = open_lock_file(lock_path);
  if (fd < 0) return -1;
  const int gate = platform::open_lock_file((lock_path + QStringLiteral(".queue")).toStdString());
  const bool gate_held = gate >= 0 && platform::try_lock_file(gate);
  if (gate_held && platform::try_lock_file(fd)) {
    platform::unlock_and_close_file(gate);
    return fd;
  }
  if (gate < 0) {
    // No gate to queue at: wait for the lock file alone, as before.
    WaitLimit limit(data_path, timeout_seconds);
    for (;;) {
      if (platform::try_lock_file(fd)) return fd;
      if (!limit.more()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    platform::close_file(fd);
    return -1;
  }
  auto wait = std::make_shared<LockWait>();
  std::thread([wait, fd, gate, gate_held] {
    const bool locked = (gate_held || platform::lock_file(gate)) && platform::lock_file(fd);
    platform::unlock_and_close_file(gate);
    std::lock_guard lock(wait->mutex);
    wait->finished = true;
    if (wait->abandoned || !locked) {
      if (locked)
        platform::unlock_and_close_file(fd);
      else
        platform::close_file(fd);
      return;
    }
    wait->fd = fd;
    wait->done.notify_all();
  }).detach();
  WaitLimit limit(data_path, timeout_seconds);
  std::unique_lock lock(wait->mutex);
  do {
    if (wait->done.wait_until(lock, limit.next_look(), [&] { return wait->finished; })) return wait->fd;
  } while (limit.more());
  wait->abandoned = true;
  return -1;
}

}  // namespace

FileLock::FileLock(const QString& data_path, double timeout_seconds) : impl_(std::make_unique<Impl>()) {
  Store& s = store();
  impl_->store_lock = std::unique_lock(s.lock);
  impl_->lock_path = QFileInfo(data_path).absoluteFilePath() + QStringLiteral(".lock");
  auto it = s.held.find(impl_->lock_path);
  if (it != s.held.end()) {
    ++it->second.count;
    impl_->nested = true;
    return;
  }
  const int fd = acquire_lock_file(QFileInfo(data_path).absoluteFilePath(), impl_->lock_path, timeout_seconds);
  s.held[impl_->lock_path] = HeldLock{1, fd};
}

FileLock::~FileLock() {
  Store& s = store();
  auto it = s.held.find(impl_->lock_path);
  if (it == s.held.end()) return;
  if (impl_->nested) {
    --it->second.count;
    return;
  }
  const int fd = it->second.fd;
  s.held.erase(it);
  if (fd >= 0) platform::unlock_and_close_file(fd);
}

bool FileLock::holds_lock_file() const {
  const auto& held = store().held;
  auto it = held.find(impl_->lock_path);
  return it != held.end() && it->second.fd >= 0;
}

// ---------------------------------------------------------------- atomic write

namespace {

QString random_temp_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char hex[] = "0123456789abcdef";
  QString name = QStringLiteral(".velmora-");
  for (int i = 0; i < 16; ++i) name += QLatin1Char(hex[rng() % 16]);
  return name + QStringLiteral(".tmp");
}

void write_all(int fd, const std::string& data, const QString& path) {
  if (const int err = platform::write_all_to_file(fd, data.data(), data.size()))
    throw_errno(err, QStringLiteral("cannot write ") + path);
  if (const int err = platform::sync_file(fd)) throw_errno(err, QStringLiteral("cannot flush ") + path);
}

}  // namespace

namespace {

// The file a path finally names: a symbolic link (or a chain of them, also
// one whose target does not exist yet) is followed, so that a write lands
// at its target and the link stays. Gives up after 40 links, as the system does.
QString link_target(const QString& path) {
  std::filesystem::path p = fs_path(QFileInfo(path).absoluteFilePath());
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) break;
    const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return QString::fromStdU16String(p.lexically_normal().u16string());
}

}  // namespace

void atomic_write_json(const QString& path, const Json& value) {
  const QFileInfo info(link_target(path));
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) throw_errno(EACCES, QStringLiteral("cannot create folder ") + folder);

  std::string text = util::json_pretty(value);
  if (const std::string_view line_break = platform::text_line_break(); line_break != "\n") {
    std::string native;
    native.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n')
        native += line_break;
      else
        native += c;
    }
    text.swap(native);
  }

  QString temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + u'/' + random_temp_name();
    fd = platform::create_new_private_file(temp.toStdString());
    if (fd < 0 && errno != EEXIST) throw_errno(errno, QStringLiteral("cannot create a temporary file in ") + folder);
  }
  if (fd < 0) throw_errno(EEXIST, QStringLiteral("cannot create a temporary file in ") + folder);

  const auto remove_temp = [&] {
    std::error_code ignored;
    std::filesystem::remove(fs_path(temp), ignored);
  };
  try {
    try {
      write_all(fd, text, temp);
    } catch (...) {
      platform::close_file(fd);
      throw;
    }
    if (const int err = platform::close_file(fd)) throw_errno(err, QStringLiteral("cannot close ") + temp);
    // A scanner or indexer may hold the target for a moment (Windows):
    // retry a refused rename, 6 attempts in all.
    for (int attempt = 1;; ++attempt) {
      std::error_code ec;
      std::filesystem::rename(fs_path(temp), fs_path(info.absoluteFilePath()), ec);
      if (!ec) break;
      const bool refused = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
      if (!refused || attempt >= 6)
        throw std::system_error(ec, (QStringLiteral("cannot replace ") + path).toStdString());
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
  } catch (...) {
    remove_temp();
    throw;
  }
}

}  // namespace velmora::settings
