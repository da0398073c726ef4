#pragma once
// A small logger in the manner of hierarchical named loggers: "velmora" and
// "velmora.<target>" propagate to their parents; sinks are attached by the
// applications, never by the engine.
#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::log {

enum class Level : int { NotSet = 0, Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL".
const char* level_name(Level level);

struct Record {
  std::string logger;  // full dotted name
  Level level;
  QString message;
  std::chrono::system_clock::time_point time;
};

// "%(asctime)s [%(levelname)s] %(name)s: %(message)s", asctime in local time
// as "2026-12-15 05:39:35,123".
std::string format_record(const Record& record);
std::string format_asctime(std::chrono::system_clock::time_point time);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
  void set_level(Level level) { level_ = level; }
  Level level() const { return level_; }

 private:
  Level level_ = Level::NotSet;
};

// Writes formatted lines to standard error.
class StderrSink : public Sink {
 public:
  void write(const Record& record) override;
};

// A file that is rotated before a line that would bring it to max_bytes or
// more: file -> file.1 -> file.2 ..., keeping `backups` old files. A line
// longer than max_bytes still goes into an empty file.
class RotatingFileSink : public Sink {
 public:
  RotatingFileSink(std::string path, std::int64_t max_bytes, int backups);
  ~RotatingFileSink() override;
  void write(const Record& record) override;

 private:
  void rotate();
  std::string path_;
  std::int64_t max_bytes_;
  int backups_;
  std::FILE* file_ = nullptr;
  std::int64_t size_ = 0;
  std::mutex mutex_;
};

class Logger {
 public:
  // The logger of that dotted name, created on first use; "" is the root.
  static Logger& get(const std::string& name);

  const std::string& name() const { return name_; }
  void set_level(Level level);
  Level level() const;
  Level effective_level() const;
  bool enabled_for(Level level) const;
  void set_propagate(bool propagate);
  void add_sink(std::shared_ptr<Sink> sink);
  void remove_sink(const std::shared_ptr<Sink>& sink);

  void log(Level level, const QString& message);
  void debug(const QString& m) { log(Level::Debug, m); }
  void info(const QString& m) { log(Level::Info, m); }
  void warning(const QString& m) { log(Level::Warning, m); }
  void error(const QString& m) { log(Level::Error, m); }
  void critical(const QString& m) { log(Level::Critical, m); }

  explicit Logger(std::string name, Logger* parent);

 private:
  std::string name_;
  Logger* parent_;
  mutable std::mutex mutex_;
  Level level_ = Level::NotSet;
  bool propagate_ = true;
  std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace velmora::log
