#pragma once
// What the terminals of the Terminal page share: the reader thread that
// turns a shell's reads into batched signals (reader_thread.h), the
// completion worker and the device-side completion query, the boxed
// welcome banner with its display width, and the base widget with the
// common toolbar.
//
// Threads: ReaderThread (a stream) runs on its own thread and reports
// through queued signals; the completion query is a job (toolkit/qtutil.h)
// whose answer reaches the UI thread. Neither touches a widget. Every other
// member runs on the UI thread.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "velmora/gui/pages/terminal/reader_thread.h"
#include "velmora/gui/toolkit/job.h"

Q_DECLARE_METATYPE(std::optional<QString>)

namespace velmora {
class ADBHandler;
}

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmora::gui {

class AnsiConsole;

// One completion query's answer: the new line (none when the query gave
// none) and the candidates.
struct CompletionResult {
  std::optional<QString> line;
  QStringList options;
};
using CompletionQuery = std::function<CompletionResult(const QString& line)>;
// The job that runs one completion query with the input line; whatever the
// query raised is an empty answer.
Job<CompletionResult>* completion_worker(const QString& line, CompletionQuery query);

// Columns of one character: 2 for East Asian Wide and Fullwidth characters
// and the banner's symbols, else 1.
int char_width(char32_t c);
// Display width after removing escape sequences and control characters.
int str_width(const QString& text);
// The lines framed in grey box-drawing characters.
QString boxed_banner(const QStringList& lines);
// Plain text (no colour sequences) cut to at most `width` columns, ending
// in "…" when it was cut.
QString elide_columns(const QString& text, int width);

// A completion as it is inserted into the line: quoted for the device's
// shell (bare when it can be, else in single quotes with '\'' for a quote),
// a folder's trailing "/" left outside the quotes.
QString quote_completion(const QString& entry);

// The folders searched for command names, in order.
const QStringList& BIN_DIRS();

// The blocking device query behind Android completion (command names for
// the first word, entries of the folder for later words, relative to
// `cwd`); (nothing, empty) on any failure. Runs on a worker.
CompletionResult query_android_completion(const std::shared_ptr<ADBHandler>& handler, const QString& line,
                                          const QString& cwd);
// The query's time limit, 1.5 s. Tests whose device answers late only
// because the machine is loaded lengthen it (nothing: the standard limit).
double device_completion_timeout();
void set_device_completion_timeout_for_tests(std::optional<double> seconds);

// The common frame of a terminal: a toolbar over its console, font zoom,
// one completion worker at a time, and the request to restart adb.
class TerminalWidgetBase : public QWidget {
  Q_OBJECT
 public:
  explicit TerminalWidgetBase(std::shared_ptr<ADBHandler> handler, QWidget* parent = nullptr);
  ~TerminalWidgetBase() override;

  AnsiConsole* term = nullptr;
  // Toolbar members (the Terminal page fills the switcher row).
  QHBoxLayout* switcher_row = nullptr;
  QToolButton* btn_stop = nullptr;
  QToolButton* btn_latest = nullptr;
  QToolButton* btn_font_down = nullptr;
  QToolButton* btn_font_up = nullptr;
  QLabel* lbl_font_size = nullptr;
  QToolButton* btn_clear = nullptr;
  QToolButton* btn_restart = nullptr;
  QToolButton* btn_restart_adb = nullptr;

  const std::shared_ptr<ADBHandler>& handler() const { return handler_; }
  bool closing() const { return closing_; }
  void set_closing(bool closing) { closing_ = closing; }
  bool completion_running() const;

  // The Restart ADB button: the window's restart when it offers one, else
  // a warning on `log`.
  void restart_adb();

 Q_SIGNALS:
  void log(const QString& line);

 protected:
  // Builds the toolbar into `layout`; `stop` and `restart` are the Stop and
  // Restart shell actions.
  void build_toolbar(QVBoxLayout* layout, const QString& restart_tooltip, std::function<void()> stop,
                     std::function<void()> restart, const QString& info);
  // Wires the toolbar to `term` and adds the console under it.
  void attach_terminal(QVBoxLayout* layout);
  void sync_font_size();
  void change_font_size(int step);
  // Starts a worker for the query unless one runs; the console's answer is
  // always "nothing yet".
  void start_async_completion(const QString& line, CompletionQuery query);
  void apply_async_completion(const QString& line, const std::optional<QString>& new_line, const QStringList& options);
  void park_completion_thread();
  // Run just before the restart request.
  virtual void announce_adb_restart() {}

  std::shared_ptr<ADBHandler> handler_;
  bool closing_ = false;
  QPointer<Job<CompletionResult>> completion_thread_;
};

}  // namespace velmora::gui
