#pragma once
// The Android terminal of a device tab: one `adb shell` stream of the tab's
// device, opened off the UI thread and read on a reader thread of its own.
// In this build the console only shows what the shell writes; it takes no
// typed input yet and says so.
//
// The stream's end is reported as `disconnected` only when it was not
// expected: not while the widget is closing, and not after a pause (adb
// restart, device reboot), which closes the stream quietly. `reconnect`
// opens it again.
//
// Threads: every member runs on the UI thread. Opening, reading and closing
// the stream run on worker threads that never touch the widget; their
// outcomes arrive as queued signals, and an outcome of a stream that was
// replaced or closed meanwhile is dropped.
#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

class QTextDecoder;
#include <memory>
#include <mutex>
#include <optional>

#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/util/json.h"

namespace velmora {
class ADBHandler;
class ShellSession;
}  // namespace velmora

namespace velmora::gui {

class AnsiConsole;

namespace detail {

// One opened `adb shell` stream: opens it (safe mode, plain pipe), then
// reads it until it ends. Every signal carries the stream's generation, so
// that the widget can drop what a replaced stream still says.
class ShellStream : public QThread {
  Q_OBJECT
 public:
  ShellStream(std::shared_ptr<ADBHandler> handler, int generation);

  // Asks the stream to end; the session, when it is open, is returned for
  // the caller to close off the UI thread. A stream still opening closes
  // its session itself.
  std::shared_ptr<ShellSession> stop();

 Q_SIGNALS:
  void opened(int generation, const QString& error);
  void output(int generation, const QByteArray& bytes);
  void ended(int generation);

 protected:
  void run() override;

 private:
  std::shared_ptr<ADBHandler> handler_;
  const int generation_;
  std::mutex mutex_;
  bool stop_ = false;
  std::shared_ptr<ShellSession> session_;
};

}  // namespace detail


class AndroidShellWidget : public QWidget {
  Q_OBJECT
 public:
  // `device_name` titles the banner; `info` is the quick identity record
  // (possibly empty). `start` opens the stream at once.
  AndroidShellWidget(std::shared_ptr<ADBHandler> handler, const QString& device_name,
                     const util::Json& info = util::Json::object(), bool start = true, QWidget* parent = nullptr);
  ~AndroidShellWidget() override;

  AnsiConsole* term = nullptr;

  // Opens the stream when it was never opened. Nothing while closing.
  void start_shell();
  // Whether the stream was ever opened (asked for).
  bool shell_started() const { return started_; }
  // Whether a stream is open now (opened and not yet ended or closed).
  bool shell_open() const { return session_open_; }
  // False once the stream ended unexpectedly or was paused, until it opens
  // again.
  bool alive() const { return alive_; }
  bool paused() const { return paused_; }

  // The final device details; stored and shown in the waiting banner.
  void update_identity(const util::Json& info);
  const util::Json& info() const { return info_; }

  // The prompt is coming from elsewhere (the connect probe): opening the
  // stream starts no prompt query of its own.
  void expect_prompt();
  bool prompt_pending() const { return prompt_pending_; }
  // The prompt's facts; an empty identity counts as unavailable.
  void apply_prompt(bool is_root, const QString& identity);
  // When a prompt was expected: forget it and ask the device with a prompt
  // query, at once when the stream is open, else once it opens.
  void prompt_unavailable();
  // The shown prompt ("user@host$ " or "…# "), empty when unknown.
  const QString& prompt() const { return prompt_; }

  // Reopens the stream: clears the pause and the prompt, closes and reopens
  // the stream when it had been started, and marks the terminal alive.
  void reconnect();
  // Closes the stream quietly: its end raises no `disconnected`; prints
  // "↻ <reason> — this shell will reconnect automatically." in the warning
  // colour. Nothing while closing or when the shell was never started.
  void pause(const QString& reason);

  // When set, the stream's end neither marks the terminal dead nor emits
  // `disconnected`. The device tab sets it first in its teardown.
  void set_closing(bool closing) { closing_ = closing; }
  bool closing() const { return closing_; }
  // Closes the stream without waiting (sets closing).
  void close();

 Q_SIGNALS:
  void log(const QString& line);
  // The stream ended while the widget was neither closing nor paused.
  void disconnected();
  // A prompt query or an applied prompt changed the prompt.
  void prompt_changed(const QString& prompt);

 private:
  void open_stream();
  void close_stream();
  void on_opened(int generation, const QString& error);
  void on_output(int generation, const QByteArray& bytes);
  void on_ended(int generation);
  void run_prompt_query();
  void show_banner();

  std::shared_ptr<ADBHandler> handler_;
  QString device_name_;
  util::Json info_;
  std::unique_ptr<QTextDecoder> decoder_;
  QPointer<QThread> reader_;
  QPointer<QThread> prompt_thread_;
  JobList jobs_;
  int generation_ = 0;
  bool started_ = false;
  bool opening_ = false;
  bool session_open_ = false;
  bool alive_ = false;
  bool paused_ = false;
  bool closing_ = false;
  bool prompt_pending_ = false;
  bool query_on_open_ = false;
  QString prompt_;
  QString banner_;
};

}  // namespace velmora::gui
