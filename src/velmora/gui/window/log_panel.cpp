/*
 * Sorts message text into levelled lines, keeps and colours them in the panel, and passes the ones
 * the user should see on to the status bar and a toast. A message enters through MessageSink::log,
 * goes first to LogPanel::append, which classifies each line, stores it in the history and renders
 * it if the filter's rank allows. The history is the source for everything later: a filter change
 * draws the view again from it, and a save writes from it under the same rank. Only after the
 * panel has the text does the sink decide on status and toast, so the panel's filter has no say in
 * those. A toast's action can lead back to the log through show_log_dock.
 */
#include "velmora/gui/window/log_panel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/toolkit/toast.h"
#include "velmora/platform/opener.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {

// How close to the end the scroll bar may be and still count as "at the
// bottom".
constexpr int BOTTOM_SLACK = 4;
// The filter box stays narrow, unless the font in use needs more room for
// its longest entry: then it gets just that, so no entry is cut off.
constexpr int LEVEL_BOX_MAX_WIDTH = 190;

// Compares with upper-case words only, so the caller must raise the tag's case first. INFO has no
// test of its own and takes the last return.
LogLevel level_of_tag(const QString& word) {
  if (word == QLatin1String("DEBUG")) return LogLevel::debug;
  if (word == QLatin1String("OK") || word == QLatin1String("SUCCESS")) return LogLevel::ok;
  if (word == QLatin1String("WARNING") || word == QLatin1String("WARN") || word == QLatin1String("STDERR"))
    return LogLevel::warning;
  if (word == QLatin1String("ERROR") || word == QLatin1String("CRITICAL") || word == QLatin1String("FATAL"))
    return LogLevel::error;
  return LogLevel::info;
}

// The blank after the mark is part of it: "  $ adb devices" is trace, while "$5 left" is not.
bool is_adb_trace(const QString& line) {
  int i = 0;
  while (i < line.size() && line.at(i).isSpace()) ++i;
  // For a line of blanks `i` ends at the line's size, and the view is then empty and matches
  // neither mark.
  const QStringView rest = QStringView(line).mid(i);
  return rest.startsWith(QLatin1String("$ ")) || rest.startsWith(QLatin1String("-> "));
}

QTextCharFormat text_format(const QString& colour, bool bold = false) {
  QTextCharFormat format;
  format.setForeground(QColor(colour));
  if (bold) format.setFontWeight(QFont::Bold);
  return format;
}

}  // namespace

// INFO and OK share a rank, so no filter can show one without the other. The return after the
// switch covers a value outside the enumeration.
int log_rank(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return 0;
    case LogLevel::info:
    case LogLevel::ok:
      return 1;
    case LogLevel::warning:
      return 2;
    case LogLevel::error:
      return 3;
  }
  return 1;
}

// render() looks up its colours by this name, so a new level needs a name here and a row of that
// name in the style table.
QString log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("DEBUG");
    case LogLevel::info:
      return QStringLiteral("INFO");
    case LogLevel::ok:
      return QStringLiteral("OK");
    case LogLevel::warning:
      return QStringLiteral("WARNING");
    case LogLevel::error:
      return QStringLiteral("ERROR");
  }
  return QStringLiteral("INFO");
}

QString log_badge(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("dbg ");
    case LogLevel::info:
      return QStringLiteral("info");
    case LogLevel::ok:
      return QStringLiteral("ok  ");
    case LogLevel::warning:
      return QStringLiteral("warn");
    case LogLevel::error:
      return QStringLiteral("err ");
  }
  return QStringLiteral("info");
}

// Unlike log_badge() the words carry no padding of their own. leftJustified() adds it but does not
// cut, so a word of five letters would push the message column to the right.
QString log_saved_badge(LogLevel level) {
  QString word;
  switch (level) {
    case LogLevel::debug:
      word = QStringLiteral("DBG");
      break;
    case LogLevel::info:
      word = QStringLiteral("INFO");
      break;
    case LogLevel::ok:
      word = QStringLiteral("OK");
      break;
    case LogLevel::warning:
      word = QStringLiteral("WARN");
      break;
    case LogLevel::error:
      word = QStringLiteral("ERR");
      break;
  }
  return word.leftJustified(4, QLatin1Char(' '));
}

LogLine classify_log_line(const QString& line) {
  // Built once and reused, as every logged line passes through it. The blanks after the bracket
  // belong to the match: for "[WARNING] disk low" it ends at 10, and the message is "disk low".
  static const QRegularExpression tagged(
      QStringLiteral("^\\s*\\[(DEBUG|INFO|OK|SUCCESS|WARNING|WARN|STDERR|CRITICAL|FATAL|ERROR)\\]\\s*"),
      QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = tagged.match(line);
  // The tag is tested before the trace marks, so "[INFO] $ ls" stays INFO with the message "$ ls".
  // A bare "[OK]" gives an empty message.
  if (m.hasMatch()) return {level_of_tag(m.captured(1).toUpper()), line.mid(m.capturedEnd())};
  if (is_adb_trace(line)) return {LogLevel::debug, line};
  return {LogLevel::info, line};
}

// The position in this list is the index of the level box. The first entry must have the rank that
// min_rank_ starts with, 1, because the box starts on it without set_filter() being called.
const std::vector<LogFilter>& LOG_FILTERS() {
  static const std::vector<LogFilter> filters = {
      {QStringLiteral("Normal"), 1},
      {QStringLiteral("Verbose (adb commands)"), 0},
      {QStringLiteral("Warnings + Errors"), 2},
      {QStringLiteral("Errors only"), 3},
  };
  return filters;
}

QString saved_log_text(const std::deque<LogEntry>& entries, int min_rank) {
  QString text;
  for (const LogEntry& e : entries) {
    // With `min_rank` 2 only warnings and errors are written. If nothing passes, the result is an
    // empty text.
    if (log_rank(e.level) < min_rank) continue;
    text += e.time + QLatin1Char(' ') + log_saved_badge(e.level) + QLatin1Char(' ') + e.message + QLatin1Char('\n');
  }
  return text;
}

// ---------------------------------------------------------------- LogPanel

LogPanel::LogPanel(const QUrl& docs_url, QWidget* parent) : QGroupBox(parent), docs_url_(docs_url) {
  setTitle(QString());
  setObjectName(QStringLiteral("logPanel"));

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(10, 6, 10, 8);
  box->setSpacing(6);

  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("logBox"));
  view_->setReadOnly(true);
  view_->setUndoRedoEnabled(false);
  // The view's limit is separate from the history's. Once the history passes 20,000 entries it
  // drops its oldest, but the view may go on showing them until a filter change draws it again.
  view_->setMaximumBlockCount(LOG_VIEW_MAX_LINES);
  QFont font(QStringLiteral("Consolas"), 9);
  // The hint picks another monospaced font where Consolas is not installed, so that the badges and
  // messages still line up.
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  view_->setFont(font);
  box->addWidget(view_, 1);

  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(new QLabel(QStringLiteral("Show:"), this));
  level_box_ = new QComboBox(this);
  for (const LogFilter& f : LOG_FILTERS()) level_box_->addItem(f.label);
  level_box_->setMaximumWidth(LEVEL_BOX_MAX_WIDTH);
  level_box_->setToolTip(QStringLiteral("Filter the log by level. 'Verbose' also shows the raw adb commands."));
  row->addWidget(level_box_);

  chk_silent_ = new QCheckBox(QStringLiteral("Silent (suppress popups while log open)"), this);
  chk_silent_->setToolTip(
      QStringLiteral("When checked, critical error popups will not interrupt you when the log dock is open."));
  // Set before `toggled` is connected below, so that loading the setting does not write it back.
  chk_silent_->setChecked(settings::get_bool(MUTE_POPUPS_KEY, true));
  row->addWidget(chk_silent_);
  row->addStretch(1);

  auto ghost = [this, row](const QString& text, const QString& icon_name, const QString& tone) {
    auto* b = new QPushButton(cached_icon(icon_name, tone), text, this);
    b->setProperty("role", QStringLiteral("ghost"));
    row->addWidget(b);
    return b;
  };
  clear_button_ = ghost(QStringLiteral("Clear"), QStringLiteral("eraser"), QStringLiteral("amber"));
  save_button_ = ghost(QStringLiteral("Save log\u2026"), QStringLiteral("save"), QStringLiteral("teal"));
  help_button_ = ghost(QStringLiteral("Help"), QStringLiteral("help"), QStringLiteral("blue"));
  box->addLayout(row);

  // Connected after the box has its entries: adding the first one changes the current index and
  // would otherwise run set_filter() during construction.
  connect(level_box_, qOverload<int>(&QComboBox::currentIndexChanged), this, &LogPanel::set_filter);
  connect(chk_silent_, &QCheckBox::toggled, this, &LogPanel::store_silent);
  connect(clear_button_, &QPushButton::clicked, this, &LogPanel::clear);
  connect(save_button_, &QPushButton::clicked, this, &LogPanel::save);
  connect(help_button_, &QPushButton::clicked, this, &LogPanel::open_help);
}

// The width is measured again here because the font and style in force when the panel appears may
// not be those it was built with.
void LogPanel::showEvent(QShowEvent* event) {
  fit_level_box();
  QGroupBox::showEvent(event);
}

void LogPanel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) fit_level_box();
  QGroupBox::changeEvent(event);
}

// Works from the constant and not from the last limit, so the box can also shrink again: a hint of
// 230 gives 230, a later one of 150 gives 190.
void LogPanel::fit_level_box() {
  level_box_->setMaximumWidth(QWIDGETSIZE_MAX);
  level_box_->setMaximumWidth(std::max(LEVEL_BOX_MAX_WIDTH, level_box_->sizeHint().width()));
}

void LogPanel::append(const QString& text) {
  if (text.isEmpty()) return;
  QScrollBar* bar = view_->verticalScrollBar();
  // Has to be read before anything is inserted, since new lines raise the maximum. With a maximum
  // of 100, a value of 96 still counts as the bottom and 95 does not.
  const bool at_bottom = bar->value() >= bar->maximum() - BOTTOM_SLACK;
  const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
  bool shown = false;
  // Each line is classified by itself, so in "[ERROR] failed\ndetails" the second line is INFO.
  // All lines of one call carry the same time.
  for (const QString& piece : text.split(QLatin1Char('\n'))) {
    if (piece.trimmed().isEmpty()) continue;
    LogLine line = classify_log_line(piece);
    history_.push_back(LogEntry{now, line.level, std::move(line.message)});
    while (history_.size() > static_cast<std::size_t>(LOG_HISTORY_MAX)) history_.pop_front();
    // Reads the stored entry, because the message has been moved out of `line`. A line the filter
    // hides is still in the history and appears when the filter is lowered.
    if (log_rank(history_.back().level) >= min_rank_) {
      render(history_.back());
      shown = true;
    }
  }
  if (shown && at_bottom) scroll_to_bottom();
}

void LogPanel::render(const LogEntry& entry) {
  const LevelStyle& style = LOG_LEVEL_STYLE().at(log_level_name(entry.level));
  // Writes through a cursor of its own and leaves the view's cursor alone. Each entry ends with a
  // line feed, so the end of the document is the start of a fresh line.
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(entry.time + QLatin1Char(' '), text_format(LOG_TIMESTAMP));
  cursor.insertText(log_badge(entry.level) + QLatin1Char(' '), text_format(style.tag, true));
  cursor.insertText(entry.message + QLatin1Char('\n'), text_format(style.message));
}

void LogPanel::scroll_to_bottom() {
  QScrollBar* bar = view_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void LogPanel::set_filter(int index) {
  if (index < 0 || index >= static_cast<int>(LOG_FILTERS().size())) return;
  // A call from code first moves the box, whose signal calls this method again with the indexes
  // equal; that second call does the work. Without the return the history would be drawn twice.
  if (level_box_->currentIndex() != index) {
    level_box_->setCurrentIndex(index);  // comes back here through the signal
    return;
  }
  min_rank_ = LOG_FILTERS()[static_cast<std::size_t>(index)].rank;
  view_->clear();
  QTextCursor batch(view_->document());
  // One edit block makes the whole refill a single change to the document, in place of three for
  // each entry.
  batch.beginEditBlock();
  for (const LogEntry& e : history_)
    if (log_rank(e.level) >= min_rank_) render(e);
  batch.endEditBlock();
  scroll_to_bottom();
}

// Both have to go: with the history left in place, the next filter change would bring the lines
// back.
void LogPanel::clear() {
  history_.clear();
  view_->clear();
}

void LogPanel::save() {
  // The text is fixed before the file is chosen. Lines that arrive after this point are not in the
  // saved file.
  const QString text = saved_log_text(history_, min_rank_);
  const QString name = QStringLiteral("velmora-log-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                       QStringLiteral(".log");
  SaveOptions options;
  options.what = QStringLiteral("log");
  // Goes straight to the panel and not through the sink, so this line raises no toast from here.
  // Being OK, of rank 1, it stays hidden under the two higher filters.
  options.on_saved = [this](const QString& path) { append(QStringLiteral("[OK] Log saved to ") + path); };
  save_output(
      this, QStringLiteral("Save log"), name,
      [text](const QString& path) { write_text_file(path, text, std::nullopt); }, options);
}

void LogPanel::store_silent(bool checked) {
  try {
    // A failed write may be ignored because MessageSink::log() asks the check box itself, not the
    // setting.
    settings::set(MUTE_POPUPS_KEY, settings::Json(checked));
  } catch (const std::exception&) {
    // The switch keeps the user's choice for this run.
  }
}

void LogPanel::set_url_opener(UrlOpener opener) { url_opener_ = std::move(opener); }

void LogPanel::open_help() {
  if (url_opener_)
    url_opener_(docs_url_);
  else
    platform::open_url(docs_url_.toString().toStdString());
}

// ---------------------------------------------------------------- sink

MessageSink::MessageSink(MessageSinkTargets targets) : targets_(std::move(targets)) {}

void MessageSink::log(const QString& text) const {
  if (text.isEmpty()) return;
  if (targets_.panel) targets_.panel->append(text);
  // No result means the message is for the panel alone.
  const std::optional<ToastLine> line = toast_for_line(text);
  if (!line) return;

  const bool error = line->kind == ToastLine::Kind::error;
  const bool warning = !error && line->level == QLatin1String("warning");
  // The status bar has room for one line, the toast gets the whole text: "disk low\n2 MB free" as
  // a warning shows "Warning: disk low" below.
  const QString first = line->text.section(QLatin1Char('\n'), 0, 0);
  if (targets_.show_status) {
    if (error)
      targets_.show_status(QStringLiteral("Error: ") + first, 10000);
    else if (warning)
      targets_.show_status(QStringLiteral("Warning: ") + first, 10000);
    else
      targets_.show_status(first, 6000);
  }

  // Silent holds back error toasts as well, but only while the dock is visible. The status bar has
  // already been served by then.
  if (targets_.dock && targets_.dock->isVisible() && targets_.panel && targets_.panel->chk_silent()->isChecked())
    return;
  if (!targets_.toast_host) return;
  if (error) {
    ErrorOptions options;
    options.action = targets_.show_log;
    error_toast(targets_.toast_host, line->text, options);
    return;
  }
  ActivityOptions options;
  options.level = line->level;
  // An error toast always carries the log action; here the line itself decides.
  if (line->show_log) {
    options.action_text = QStringLiteral("Show log");
    options.action = targets_.show_log;
  }
  activity_toast(targets_.toast_host, line->text, options);
}

// Skips toast_for_line(), so even a text tagged "[ERROR]" reaches neither the status bar nor a
// toast.
void MessageSink::log_trace(const QString& text) const {
  if (!text.isEmpty() && targets_.panel) targets_.panel->append(text);
}

// ---------------------------------------------------------------- revealing the dock

void show_log_dock(QWidget* window, QDockWidget* dock, LogPanel* panel) {
  if (window) {
    // Only for a minimised window: showNormal() would take a maximised one out of that state.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
  }
  auto reveal = [](QDockWidget* d, LogPanel* p) {
    if (d) {
      d->setVisible(true);
      d->show();
      d->raise();
    }
    if (p) {
      p->show();
      p->view()->setFocus();
    }
  };
  reveal(dock, panel);
  // The second pass runs after this call has returned, when either widget may be gone. The guarded
  // pointers are then null, and reveal() skips them.
  QPointer<QDockWidget> later_dock(dock);
  QPointer<LogPanel> later_panel(panel);
  // Destroying the context cancels the timer. The dock is preferred and the panel stands in for
  // it; with neither there is nothing left to repeat.
  QObject* context = dock ? static_cast<QObject*>(dock) : static_cast<QObject*>(panel);
  if (!context) return;
  QTimer::singleShot(0, context, [reveal, later_dock, later_panel] { reveal(later_dock, later_panel); });
}

}  // namespace velmora::gui
