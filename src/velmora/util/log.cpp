/*
 * Carries messages from a tree of loggers, keyed by dotted name, to the sinks attached along it.
 * Logger::get builds the tree on demand in one process-wide registry, under a root whose level
 * starts at Warning. A message is tested once against the effective level of the logger it was
 * given to, then climbs through the parents, and the sinks met on the way write it if their own
 * level allows. No logger's mutex is held while a sink writes.
 */
#include "velmora/util/log.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "velmora/platform/files.h"

namespace velmora::log {

const char* level_name(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warning:
      return "WARNING";
    case Level::Error:
      return "ERROR";
    case Level::Critical:
      return "CRITICAL";
    case Level::NotSet:
      break;
  }
  return "NOTSET";
}

// Whole seconds go through the local calendar and the remainder becomes the milliseconds: 1500 ms
// after the epoch leaves ",500" at the end.
std::string format_asctime(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  const std::tm tm = platform::local_time(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return buf;
}

std::string format_record(const Record& r) {
  return format_asctime(r.time) + " [" + level_name(r.level) + "] " + r.logger + ": " + r.message.toStdString();
}

void StderrSink::write(const Record& record) {
  const std::string line = format_record(record) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

RotatingFileSink::RotatingFileSink(std::string path, std::int64_t max_bytes, int backups)
    : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
  // Opened for appending, so earlier lines stay; size_ starts at the existing length and those
  // bytes count towards max_bytes_.
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_) {
    std::fseek(file_, 0, SEEK_END);
    size_ = std::ftell(file_);
  }
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

void RotatingFileSink::rotate() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (backups_ > 0) {
    std::remove((path_ + "." + std::to_string(backups_)).c_str());
    for (int i = backups_ - 1; i >= 1; --i)
      std::rename((path_ + "." + std::to_string(i)).c_str(), (path_ + "." + std::to_string(i + 1)).c_str());
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    file_ = std::fopen(path_.c_str(), "wb");
  } else {
    file_ = std::fopen(path_.c_str(), "wb");
  }
  size_ = 0;
}

void RotatingFileSink::write(const Record& record) {
  const std::string line = format_record(record) + "\n";
  std::lock_guard lock(mutex_);
  // Rotated before a line that would bring the file to max_bytes or more.
  if (max_bytes_ > 0 && size_ > 0 && size_ + static_cast<std::int64_t>(line.size()) >= max_bytes_) rotate();
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += static_cast<std::int64_t>(line.size());
}

namespace {

struct Registry {
  std::mutex mutex;
  // Entries are never erased, so the references get() hands out and the raw parent pointers stay
  // valid.
  std::map<std::string, std::unique_ptr<Logger>> loggers;
  Logger root{"", nullptr};
  Registry() { root.set_level(Level::Warning); }
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed: loggers outlive static teardown
  return *r;
}

}  // namespace

Logger::Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}

Logger& Logger::get(const std::string& name) {
  auto& reg = registry();
  if (name.empty()) return reg.root;
  std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(name);
  if (it != reg.loggers.end()) return *it->second;
  // Parent: the longest existing or created dotted prefix.
  Logger* parent = &reg.root;
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string parent_name = name.substr(0, dot);
    auto pit = reg.loggers.find(parent_name);
    if (pit == reg.loggers.end()) {
      // Create the parent chain without re-locking.
      std::string prefix;
      // Walks the dots from the left, creating missing prefixes and keeping existing ones. For
      // "a.b.c" it visits "a" and "a.b", and "a.b" ends up as the parent.
      Logger* p = &reg.root;
      size_t start = 0;
      while (true) {
        const auto next = name.find('.', start);
        if (next == std::string::npos) break;
        prefix = name.substr(0, next);
        auto& slot = reg.loggers[prefix];
        if (!slot) slot = std::make_unique<Logger>(prefix, p);
        p = slot.get();
        start = next + 1;
      }
      parent = p;
    } else {
      parent = pit->second.get();
    }
  }
  auto& slot = reg.loggers[name];
  slot = std::make_unique<Logger>(name, parent);
  return *slot;
}

void Logger::set_level(Level level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

Level Logger::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

Level Logger::effective_level() const {
  // The nearest logger with a level of its own decides, this one first; the locks are taken one
  // after another, not nested.
  for (const Logger* l = this; l; l = l->parent_) {
    const Level lv = l->level();
    if (lv != Level::NotSet) return lv;
  }
  return Level::NotSet;
}

bool Logger::enabled_for(Level level) const { return static_cast<int>(level) >= static_cast<int>(effective_level()); }

void Logger::set_propagate(bool propagate) {
  std::lock_guard lock(mutex_);
  propagate_ = propagate;
}

void Logger::add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void Logger::remove_sink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock(mutex_);
  std::erase(sinks_, sink);
}

void Logger::log(Level level, const QString& message) {
  if (!enabled_for(level)) return;
  const Record record{name_, level, message, std::chrono::system_clock::now()};
  // The ancestors' own levels are not asked again: an Info message accepted here also reaches the
  // sinks of a root set to Warning.
  for (Logger* l = this; l; l = l->parent_) {
    std::vector<std::shared_ptr<Sink>> sinks;
    bool propagate;
    {
      // Copied so that the sinks can write after the lock is released; the shared pointers keep a
      // sink alive if remove_sink() takes it out meanwhile.
      std::lock_guard lock(l->mutex_);
      sinks = l->sinks_;
      propagate = l->propagate_;
    }
    for (const auto& s : sinks)
      if (static_cast<int>(level) >= static_cast<int>(s->level())) s->write(record);
    if (!propagate) break;
  }
}

}  // namespace velmora::log
