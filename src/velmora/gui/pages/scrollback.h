#pragma once
// The complete history of one text view, kept apart from what the view
// shows. Every piece of text is archived the moment it arrives, before the
// view drops anything (the widget itself is capped with its maximum block
// count), so that a save always holds everything.
//
// A short history stays in memory. Past MEMORY_LIMIT characters it is
// spilled by a writer thread to a private file below ~/.velmora/logs
// (created exclusively, mode 0600, removed at reset and close). When the
// file cannot be written, the text that did not reach it goes to a bounded
// fallback buffer instead, in order; a save then writes the file, a note
// with the count of characters dropped from the fallback's front, and the
// fallback.
//
// Threads: archive, save_job, reset and close run on the UI thread and never
// touch the disk. The writer runs on its own detached thread and shares only
// the archive's state block (under one mutex). The callable save_job returns
// runs on any thread (the save flow's worker).
//
// Lengths count Unicode code points.
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "velmora/exceptions.h"

namespace velmora::gui {

// A save could not get the writer to finish in time. Its type name, as the
// save flow prints it, is "ScrollbackSaveError".
class ScrollbackSaveError : public std::system_error, public NamedError {
 public:
  explicit ScrollbackSaveError(const std::string& message)
      : std::system_error(std::make_error_code(std::errc::timed_out), message), message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const char* type_name() const noexcept override { return "ScrollbackSaveError"; }

 private:
  std::string message_;
};

// Where the writer puts the spilled history. The default creates a unique
// "velmora-*.log" file; tests put failing or blocking sinks in its place.
// Used on the writer thread only.
class SpillSink {
 public:
  virtual ~SpillSink() = default;
  // Creates the file in `folder` (which exists); its path, or empty text on
  // failure.
  virtual QString create(const QString& folder) = 0;
  // Writes the bytes; how many reached the file (fewer on failure).
  virtual qint64 write(const char* data, qint64 size) = 0;
  virtual bool flush() = 0;
  virtual void close() = 0;
};

class Scrollback {
 public:
  static constexpr qint64 MEMORY_LIMIT = 65'536;
  static constexpr qint64 MEMORY_FALLBACK_LIMIT = 8'388'608;
  static constexpr std::chrono::milliseconds FLUSH_TIMEOUT{120'000};
  static const QString SAVE_TIMEOUT_MESSAGE;

  // Sets the widget's maximum block count to max(2000, display_cap).
  explicit Scrollback(QPlainTextEdit* edit, int display_cap = 100'000);
  ~Scrollback();  // as close()
  Scrollback(const Scrollback&) = delete;
  Scrollback& operator=(const Scrollback&) = delete;

  // Appends to the history; empty text and text after close() are ignored.
  void archive(const QString& text);
  // The complete write of the history, prepared now, run later anywhere.
  // Throws ScrollbackSaveError or the file error.
  std::function<void(const QString& path)> save_job();
  // Forgets the history (the view was cleared); ready for new text.
  void reset();
  // Forgets the history for good; later text is ignored.
  void close();

  // The spill file's path once the writer created it, else empty.
  QString spill_path() const;
  bool spilled() const;
  // Characters held in memory (before the spill: the whole history).
  qint64 memory_chars() const;

  // Test seams, process-wide: the sink the next writers use (nullptr
  // restores the file sink) and the save's wait for the writer.
  using SinkFactory = std::function<std::unique_ptr<SpillSink>()>;
  static void set_sink_factory_for_tests(SinkFactory factory);
  static void set_flush_timeout_for_tests(std::chrono::milliseconds limit);  // 0 restores

  struct State;

 private:
  void discard_current(bool closing);

  QPointer<QPlainTextEdit> edit_;
  std::shared_ptr<State> state_;
};

// The file sink the writer uses by default (tests wrap it).
std::unique_ptr<SpillSink> make_file_sink();

// Code points of `text` (a surrogate pair counts once).
qint64 code_points(const QString& text);
qint64 code_points(QStringView text);

}  // namespace velmora::gui
