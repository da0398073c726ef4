#pragma once
// The log dock's widget and the message sink in front of it.
//
// Every part of the application reports as message lines: one text line with
// an optional level tag in square brackets ("[WARNING] disk low"). LogPanel
// keeps the newest 20,000 classified lines, shows them coloured by level
// behind a level filter, hides the raw adb trace ("$ ", "-> ") unless the
// filter is "Verbose (adb commands)", saves what the filter shows, and carries
// the Silent switch. MessageSink is what the main window's `log` slot calls:
// the line goes to the panel, the status bar and a toast.
//
// Lines are always inserted as plain text. UI thread only.
#include <QGroupBox>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDockWidget;
class QPlainTextEdit;
class QPushButton;

namespace velmora::gui {

enum class LogLevel { debug, info, ok, warning, error };

// The level's rank for the filter: DEBUG 0, INFO and OK 1, WARNING 2, ERROR 3.
int log_rank(LogLevel level);
// "DEBUG", "INFO", "OK", "WARNING", "ERROR": the keys of LOG_LEVEL_STYLE().
QString log_level_name(LogLevel level);
// The view's badge, always four characters: "dbg ", "info", "ok  ", "warn", "err ".
QString log_badge(LogLevel level);
// The saved file's badge, left-aligned in four characters: "DBG ", "INFO",
// "OK  ", "WARN", "ERR ".
QString log_saved_badge(LogLevel level);

struct LogLine {
  LogLevel level = LogLevel::info;
  QString message;
  bool operator==(const LogLine&) const = default;
};

// How the panel reads one line. A leading tag (DEBUG, INFO, OK, SUCCESS,
// WARNING, WARN, STDERR, ERROR, CRITICAL, FATAL; any case; blanks around it
// allowed) gives the level and the rest of the line is the message. An
// untagged line whose first non-blank characters are "$ " or "-> " is the adb
// trace: DEBUG with the whole line. Anything else, a "[CANCELLED]" line
// included, is INFO with the whole line.
LogLine classify_log_line(const QString& line);

struct LogEntry {
  QString time;  // HH:MM:SS, local time of arrival
  LogLevel level = LogLevel::info;
  QString message;
};

// The "Show:" box's entries, in order, with the lowest rank each shows.
struct LogFilter {
  QString label;
  int rank;
};
const std::vector<LogFilter>& LOG_FILTERS();

inline constexpr int LOG_HISTORY_MAX = 20000;
inline constexpr int LOG_VIEW_MAX_LINES = 80000;
inline const QString MUTE_POPUPS_KEY = QStringLiteral("mute_popups_with_log");

// The text a save writes for `entries`: the entries of rank `min_rank` or
// more, one line each: time, blank, saved badge, blank, message, line feed.
QString saved_log_text(const std::deque<LogEntry>& entries, int min_rank);

class LogPanel : public QGroupBox {
  Q_OBJECT
 public:
  // `docs_url` is what "Help" opens.
  explicit LogPanel(const QUrl& docs_url, QWidget* parent = nullptr);

  // Classifies and records every non-blank line of `text` and shows those
  // the filter lets through; keeps the view at the bottom when it was there.
  void append(const QString& text);
  // The "Save log…" flow: asks for a file in the Downloads folder and writes
  // what the filter shows; on success adds "[OK] Log saved to <path>".
  void save();
  // Empties the history and the view.
  void clear();
  // Selects the filter entry `index` of LOG_FILTERS() and re-renders the
  // history through it.
  void set_filter(int index);

  const std::deque<LogEntry>& history() const { return history_; }
  int min_rank() const { return min_rank_; }
  const QUrl& docs_url() const { return docs_url_; }

  QPlainTextEdit* view() const { return view_; }
  QComboBox* level_box() const { return level_box_; }
  QCheckBox* chk_silent() const { return chk_silent_; }
  QPushButton* clear_button() const { return clear_button_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* help_button() const { return help_button_; }

  // How "Help" opens its address: the system's opener (platform::open_url)
  // unless replaced; an empty function restores it.
  using UrlOpener = std::function<void(const QUrl&)>;
  void set_url_opener(UrlOpener opener);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit_level_box();
  void render(const LogEntry& entry);
  void scroll_to_bottom();
  void store_silent(bool checked);
  void open_help();

  QUrl docs_url_;
  std::deque<LogEntry> history_;
  int min_rank_ = 1;
  UrlOpener url_opener_;
  QPlainTextEdit* view_;
  QComboBox* level_box_;
  QCheckBox* chk_silent_;
  QPushButton* clear_button_;
  QPushButton* save_button_;
  QPushButton* help_button_;
};

// What the message sink works with; the main window gives its own parts.
struct MessageSinkTargets {
  QPointer<LogPanel> panel;
  // The dock that holds the panel; with it visible and Silent checked no
  // toast is raised.
  QPointer<QWidget> dock;
  // Shows a timed message in the status bar (text, milliseconds).
  std::function<void(const QString&, int)> show_status;
  // The window the toasts belong to.
  QPointer<QWidget> toast_host;
  // The toasts' "Show log" action.
  std::function<void()> show_log;
};

class MessageSink {
 public:
  explicit MessageSink(MessageSinkTargets targets);

  // The single message sink: the whole text goes to the panel; a line the
  // user should see (not DEBUG, not empty, not the adb trace) also reaches
  // the status bar ("Error: " / "Warning: " before the first line, 10 s;
  // 6 s otherwise) and, unless the dock is open with Silent checked, a toast:
  // the error toast for errors, the activity toast for the rest.
  void log(const QString& text) const;
  // Engine diagnostics: the panel only.
  void log_trace(const QString& text) const;

  const MessageSinkTargets& targets() const { return targets_; }

 private:
  MessageSinkTargets targets_;
};

// Brings the window forward (from minimised too), shows the log dock and
// gives the log view the keyboard focus, once now and once more on the next
// turn of the event loop.
void show_log_dock(QWidget* window, QDockWidget* dock, LogPanel* panel);

}  // namespace velmora::gui
