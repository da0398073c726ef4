/*
 * Streams Android logcat output into a filtered, coloured, read-only view and keeps the whole
 * capture for saving. A LogcatThread runs the command and buffers blocks of lines. The panel pulls
 * them on a render tick or when the reader reports a full buffer, and accept_batch shares each
 * block between the archive, the recent lines used for refiltering and the pending lines waiting
 * to be drawn. Pausing or hiding the page holds back drawing, not capture. Toolbar choices become
 * command words at start, while filter and highlight act on lines already received. After
 * close_panel sets closed_, the entry points that add or draw lines do nothing.
 */
#include "velmora/gui/pages/logcat/logcat_panel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <tuple>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/logcat/logcat_thread.h"
#include "velmora/gui/pages/scrollback.h"
#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/terminal_icon.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"

namespace velmora::gui {
namespace {

const QString START_HINT = QStringLiteral("Press Start to stream the device log");
const QString DUMP_HINT = QStringLiteral("Press Dump to print the log buffer once");
const QString WAITING_HINT = QStringLiteral("Waiting for log output…");
// Each name becomes its own -b option. Naming buffers replaces logcat's default set, so main and
// system must be listed beside crash to be read at all.
const QStringList CRASH_BUFFERS = {QStringLiteral("crash"), QStringLiteral("main"), QStringLiteral("system")};

// Sets a dynamic style property and re-polishes the widget, only when the
// value changed.
void set_style_property(QWidget* widget, const char* name, const QString& value) {
  if (widget->property(name).toString() == value) return;
  widget->setProperty(name, value);
  // Qt does not re-evaluate style sheet rules that select on a dynamic property when the property
  // changes; unpolish and polish make it do so.
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// Falls back to Consolas at 12 points when nothing is stored. The Monospace hint makes Qt
// substitute a fixed-width family where the named one is not installed, which keeps log columns
// aligned.
QFont term_font() {
  QFont font(settings::get_text(QStringLiteral("term_font"), QStringLiteral("Consolas")));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(static_cast<int>(settings::get_int(QStringLiteral("term_font_size"), 12)));
  return font;
}

// Whether a match of `pattern` anywhere in `line`.
bool finds(const QRegularExpression& pattern, QStringView line) { return pattern.match(line).hasMatch(); }

}  // namespace

// ---- tables ----

const std::vector<LogcatLevel>& LOG_LEVELS() {
  // The level box is filled in this order. The first word of each label must be a key in
  // level_letter, or that level would silently act as Verbose.
  static const std::vector<LogcatLevel> levels = {
      {QStringLiteral("Verbose (all)"), QStringLiteral("V"), QStringLiteral("list"), QStringLiteral("dim")},
      {QStringLiteral("Debug"), QStringLiteral("D"), QStringLiteral("bug"), QStringLiteral("blue")},
      {QStringLiteral("Info"), QStringLiteral("I"), QStringLiteral("info"), QStringLiteral("green")},
      {QStringLiteral("Warn"), QStringLiteral("W"), QStringLiteral("alert"), QStringLiteral("amber")},
      {QStringLiteral("Error"), QStringLiteral("E"), QStringLiteral("x"), QStringLiteral("red")},
      {QStringLiteral("Fatal"), QStringLiteral("F"), QStringLiteral("zap"), QStringLiteral("purple")},
  };
  return levels;
}

const std::vector<HistoryMode>& HISTORY_MODES() {
  // The fields are label, dump and tail. A tail of 0 leaves out -T, so logcat prints the whole
  // buffer; that is why "Live from now" asks for 1 line and not 0.
  static const std::vector<HistoryMode> modes = {
      {QStringLiteral("Live from now"), false, 1},          {QStringLiteral("Last 1,000 + live"), false, 1000},
      {QStringLiteral("Last 10,000 + live"), false, 10000}, {QStringLiteral("Full buffer + live"), false, 0},
      {QStringLiteral("Dump buffer once"), true, 0},        {QStringLiteral("Dump last 1,000 once"), true, 1000},
  };
  return modes;
}

// Looks up only the first word, so "Verbose (all)" gives "Verbose" and then V. An unknown or empty
// label also gives V, the level that hides nothing.
QString level_letter(const QString& label) {
  static const QHash<QString, QString> words = {
      {QStringLiteral("Verbose"), QStringLiteral("V")}, {QStringLiteral("Debug"), QStringLiteral("D")},
      {QStringLiteral("Info"), QStringLiteral("I")},    {QStringLiteral("Warn"), QStringLiteral("W")},
      {QStringLiteral("Error"), QStringLiteral("E")},   {QStringLiteral("Fatal"), QStringLiteral("F")},
  };
  const QString first = label.trimmed().section(u' ', 0, 0);
  return words.value(first, QStringLiteral("V"));
}

// Finds the level by its letter near the start of the line, so that message text further on has
// little say. In "01-02 03:04:05.678  1234  5678 E Tag: text" the E at index 31 stands between two
// spaces and picks the error colour. Letters are tried in the order of LOGCAT_LEVELS, so if two of
// them match, the earlier entry wins, not the leftmost letter.
QString line_colour(QStringView line) {
  const QStringView head = line.left(40);
  for (const auto& [letter, colour] : LOGCAT_LEVELS()) {
    const QChar c = letter.at(0);
    // Starts at 1 and stops one short of the end because both neighbours are read. A head of fewer
    // than three characters is not searched and gets the default colour.
    for (qsizetype i = 1; i + 1 < head.size(); ++i) {
      if (head[i] != c) continue;
      if ((head[i - 1] == u' ' && head[i + 1] == u' ') || (head[i - 1] == u'/' && head[i + 1] == u'(')) return colour;
    }
  }
  return LOGCAT_DEFAULT;
}

// Stores the shared pointer, not a copy of the text. Null and empty blocks are refused, so each
// part starts out with at least one line.
void LogcatLines::push(const LogcatBlockPtr& block) {
  if (!block || block->size() == 0) return;
  parts_.push_back({block, 0});
  count_ += static_cast<std::size_t>(block->size());
}

std::size_t LogcatLines::keep_newest(std::size_t n) {
  if (count_ <= n) return 0;
  const std::size_t over = count_ - n;
  std::size_t left = over;
  while (left > 0) {
    Part& part = parts_.front();
    const auto in_part = static_cast<std::size_t>(part.block->size() - part.first);
    // Strictly greater: a part whose lines all have to go is popped, so no part with zero lines
    // stays in the queue.
    if (in_part > left) {
      part.first += static_cast<int>(left);
      break;
    }
    left -= in_part;
    parts_.pop_front();
  }
  count_ = n;
  return over;
}

void LogcatLines::clear() {
  parts_.clear();
  count_ = 0;
}

// Returned as a mutable reference to one shared object. The panel's constructor copies the values
// into its timers, so a change made later does not reach a panel that already exists.
LogcatIntervals& logcat_intervals() {
  static LogcatIntervals intervals;
  return intervals;
}

// ---- the view ----

ZoomEdit::ZoomEdit(QWidget* parent) : QPlainTextEdit(parent) { setReadOnly(true); }

// Changes the point size by step within the allowed range and returns false if nothing changed, as
// at either limit. The size is stored under the key that term_font reads, so panels made later use
// it too.
bool ZoomEdit::zoom(int step) {
  QFont f = font();
  // pointSize() is -1 for a font sized in pixels; 12 then serves as the starting point.
  const int current = f.pointSize() > 0 ? f.pointSize() : 12;
  const int size = std::clamp(current + step, settings::FONT_SIZE_MIN, settings::FONT_SIZE_MAX);
  if (size == current) return false;
  f.setPointSize(size);
  setFont(f);
  settings::set_later(QStringLiteral("term_font_size"), size);
  return true;
}

// Ctrl+wheel is consumed here, because the base class has its own zoom for read-only views that
// would bypass the size limits and the stored setting.
void ZoomEdit::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    zoom(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
    return;
  }
  QPlainTextEdit::wheelEvent(event);
}

void ZoomEdit::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    // On many keyboards plus is Shift and the equals key, so accepting Key_Equal lets Ctrl and
    // that key zoom in without Shift.
    if (event->key() == Qt::Key_Plus || event->key() == Qt::Key_Equal) {
      zoom(1);
      event->accept();
      return;
    }
    if (event->key() == Qt::Key_Minus) {
      zoom(-1);
      event->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

EmptyLogHint::EmptyLogHint(QWidget* parent) : QWidget(parent) {
  // The hint lies over the view's text area; without this it would swallow the clicks, wheel turns
  // and context menu requests meant for the view.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  icon_ = new QLabel(this);
  icon_->setAlignment(Qt::AlignCenter);
  icon_->setPixmap(terminal_icon_pixmap(QStringLiteral("logcat"), 40, QStringLiteral("amber")));
  label_ = new QLabel(START_HINT, this);
  label_->setObjectName(QStringLiteral("logcatEmptyHint"));
  label_->setAlignment(Qt::AlignCenter);
  label_->setTextFormat(Qt::PlainText);
  layout->addStretch(1);
  layout->addWidget(icon_, 0, Qt::AlignHCenter);
  layout->addWidget(label_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

QString EmptyLogHint::text() const { return label_->text(); }
void EmptyLogHint::set_text(const QString& text) { label_->setText(text); }

// ---- the page ----

LogcatPanel::LogcatPanel(const PageContext& context, QWidget* parent) : TabPage(parent), handler_(context.handler) {
  setObjectName(QStringLiteral("logcatPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  build_toolbar();

  view_ = new ZoomEdit(this);
  view_->setObjectName(QStringLiteral("logcatView"));
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  history_ = std::make_unique<Scrollback>(view_, DISPLAY_CAP);
  view_->setFont(term_font());
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, &LogcatPanel::show_context_menu);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(12, 12, 12, 12);
  body->addWidget(view_);
  layout->addLayout(body, 1);

  // A child of the viewport and not of the view, so it covers the text area but not the scroll
  // bars. No layout manages it, hence the event filter that resizes it through place_hint.
  hint_ = new EmptyLogHint(view_->viewport());
  view_->viewport()->installEventFilter(this);
  place_hint();

  highlight_format_.setBackground(QColor(HIGHLIGHT_BG));
  highlight_format_.setForeground(QColor(HIGHLIGHT_FG));
  highlight_format_.setFontWeight(QFont::Bold);

  render_timer_.setInterval(logcat_intervals().render_ms);
  connect(&render_timer_, &QTimer::timeout, this, &LogcatPanel::render_pending);
  // Each start() on a running timer begins the delay again, so a burst of typing in the filter
  // field leads to one redraw after the last keystroke.
  refilter_timer_.setSingleShot(true);
  refilter_timer_.setInterval(logcat_intervals().refilter_ms);
  connect(&refilter_timer_, &QTimer::timeout, this, &LogcatPanel::refilter_view);
  // Comes last because it touches the hint, the mode box, the Start button and the Clear first
  // box, which must all exist by now.
  sync_start_button();
}

// close_panel returns at once if it already ran, so a panel closed earlier can still be destroyed
// normally.
LogcatPanel::~LogcatPanel() { close_panel(); }

void LogcatPanel::build_toolbar() {
  auto [bar, row] = page_toolbar(this);
  // The cast relies on the constructor having installed a QVBoxLayout before it calls
  // build_toolbar.
  static_cast<QVBoxLayout*>(layout())->addWidget(bar);

  btn_start_ = new QPushButton(QStringLiteral("Start"), bar);
  connect(btn_start_, &QPushButton::clicked, this, &LogcatPanel::toggle);
  // As wide as its widest state (Start, Dump, Stop), so that choosing a
  // dump mode or starting does not push the toolbar onto another row.
  {
    int widest = 0;
    const QString role = btn_start_->property("role").toString();
    // Text, icon and role are really applied for each state, since the style may give each role
    // its own padding and font, and sizeHint() reflects them only after the re-polish.
    for (const auto& [text, icon_name, tone, state] :
         {std::tuple{"Start", "play", "on-accent", "ok"}, std::tuple{"Dump", "download", "teal", "ghost"},
          std::tuple{"Stop", "stop", "on-danger", "danger"}}) {
      btn_start_->setText(QString::fromLatin1(text));
      btn_start_->setIcon(cached_icon(QString::fromLatin1(icon_name), QString::fromLatin1(tone)));
      set_style_property(btn_start_, "role", QString::fromLatin1(state));
      widest = std::max(widest, btn_start_->sizeHint().width());
    }
    btn_start_->setText(QStringLiteral("Start"));
    // Left without an icon here; sync_start_button sets the one that fits the mode at the end of
    // construction.
    btn_start_->setIcon(QIcon());
    set_style_property(btn_start_, "role", role);
    btn_start_->setMinimumWidth(widest);
  }
  row->addWidget(btn_start_);

  btn_pause_ = new QPushButton(QStringLiteral("Pause"), bar);
  btn_pause_->setIcon(cached_icon(QStringLiteral("pause"), QStringLiteral("amber")));
  btn_pause_->setProperty("role", QStringLiteral("ghost"));
  connect(btn_pause_, &QPushButton::clicked, this, [this] { set_paused(!paused_); });
  // As wide as its wider text, so that the toolbar stays put when Pause
  // becomes Resume.
  {
    int widest = btn_pause_->sizeHint().width();
    btn_pause_->setText(QStringLiteral("Resume"));
    widest = std::max(widest, btn_pause_->sizeHint().width());
    btn_pause_->setText(QStringLiteral("Pause"));
    btn_pause_->setMinimumWidth(widest);
  }
  row->addWidget(btn_pause_);
  row->addSpacing(8);

  level_box_ = new QComboBox(bar);
  for (const LogcatLevel& level : LOG_LEVELS()) level_box_->addItem(cached_icon(level.icon, level.tone), level.label);
  level_box_->setToolTip(QStringLiteral("Minimum log level"));
  level_box_->setMinimumContentsLength(12);
  level_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Only a choice by the user drops the crash buffers; the preset's own
  // change of level keeps them.
  connect(level_box_, qOverload<int>(&QComboBox::activated), this, [this](int) { crash_buffers_ = false; });
  row->addWidget(level_box_);

  mode_box_ = new QComboBox(bar);
  for (const HistoryMode& m : HISTORY_MODES()) mode_box_->addItem(m.label);
  mode_box_->setToolTip(
      QStringLiteral("Choose the exact standard logcat mode.\n\n"
                     "Live modes keep following after their optional history (-T).\n"
                     "Dump modes use -d, print the selected buffer once, then stop."));
  mode_box_->setMinimumContentsLength(20);
  mode_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Connected only after the items are in. Adding the first item changes the current index, and
  // sync_start_button would then use the Clear first box and the hint before they are created.
  connect(mode_box_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int) { sync_start_button(); });
  row->addWidget(mode_box_);

  clear_first_ = new QCheckBox(QStringLiteral("Clear first"), bar);
  row->addWidget(clear_first_);

  tag_edit_ = new QLineEdit(bar);
  tag_edit_->setPlaceholderText(QStringLiteral("Tag"));
  tag_edit_->setToolTip(QStringLiteral("Only show this tag (optional)"));
  tag_edit_->setMaximumWidth(110);
  // A tag longer than the field shows its start once typed, not its end.
  connect(tag_edit_, &QLineEdit::editingFinished, tag_edit_, [edit = tag_edit_] { edit->setCursorPosition(0); });
  row->addWidget(tag_edit_);

  filter_edit_ = new QLineEdit(bar);
  filter_edit_->setPlaceholderText(QStringLiteral("Filter (regex, live)…"));
  filter_edit_->setMinimumWidth(120);
  filter_edit_->addAction(cached_icon(QStringLiteral("filter")), QLineEdit::LeadingPosition);
  connect(filter_edit_, &QLineEdit::textChanged, this, &LogcatPanel::set_filter);
  row->addWidget(filter_edit_, 1);

  highlight_edit_ = new QLineEdit(bar);
  highlight_edit_->setPlaceholderText(QStringLiteral("Highlight (e.g. error|anr)…"));
  highlight_edit_->setToolTip(
      QStringLiteral("Highlight matches in-line (case-insensitive regex) without hiding the rest — great for "
                     "spotting errors/ANRs/your tag in a flood. The Level colours still apply; matches get a "
                     "bright marker."));
  highlight_edit_->addAction(cached_icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
  // Room for the whole placeholder beside the leading icon: the field's
  // frame and padding, the icon's button and the text.
  {
    const QFontMetrics metrics(highlight_edit_->font());
    const int needed = metrics.horizontalAdvance(highlight_edit_->placeholderText()) + metrics.height() + 44;
    // The minimum is capped at 320 and the maximum is at least 170. A needed width of 250 fixes
    // the field at 250, 400 fixes it at 320, and 120 lets it range from 120 to 170.
    highlight_edit_->setMinimumWidth(std::min(needed, 320));
    highlight_edit_->setMaximumWidth(std::max(170, std::min(needed, 320)));
  }
  connect(highlight_edit_, &QLineEdit::textChanged, this, &LogcatPanel::set_highlight);
  row->addWidget(highlight_edit_);
  row->addSpacing(8);

  // Crashes, Clear and Save… wrap as one group: Save… never lands alone on
  // a row of its own below the others.
  auto* actions = new QWidget(bar);
  auto* actions_row = new QHBoxLayout(actions);
  actions_row->setContentsMargins(0, 0, 0, 0);
  actions_row->setSpacing(8);

  btn_crashes_ = new QPushButton(QStringLiteral("Crashes"), actions);
  btn_crashes_->setProperty("role", QStringLiteral("ghost"));
  btn_crashes_->setIcon(cached_icon(QStringLiteral("zap"), QStringLiteral("red")));
  btn_crashes_->setToolTip(QStringLiteral(
      "Show only crashes & ANRs: the 'crash' buffer at Error level, highlighting FATAL/ANR. Click Start after."));
  connect(btn_crashes_, &QPushButton::clicked, this, &LogcatPanel::crash_preset);
  actions_row->addWidget(btn_crashes_);

  btn_clear_ = new QPushButton(QStringLiteral("Clear"), actions);
  btn_clear_->setProperty("role", QStringLiteral("ghost"));
  btn_clear_->setIcon(cached_icon(QStringLiteral("eraser"), QStringLiteral("amber")));
  btn_clear_->setToolTip(QStringLiteral("Clear the view and the captured history"));
  connect(btn_clear_, &QPushButton::clicked, this, &LogcatPanel::clear_view);
  actions_row->addWidget(btn_clear_);

  btn_save_ = new QPushButton(QStringLiteral("Save…"), actions);
  btn_save_->setProperty("role", QStringLiteral("ghost"));
  btn_save_->setIcon(cached_icon(QStringLiteral("save"), QStringLiteral("teal")));
  btn_save_->setToolTip(QStringLiteral("Save the complete logcat capture to a file"));
  connect(btn_save_, &QPushButton::clicked, this, &LogcatPanel::save);
  actions_row->addWidget(btn_save_);
  row->addWidget(actions);
}

// An index out of range, such as the -1 of a box without a selection, gives the first mode. The
// reference points into a static table, so it stays valid when the box changes.
const HistoryMode& LogcatPanel::mode() const {
  const int index = mode_box_->currentIndex();
  const auto& modes = HISTORY_MODES();
  return index >= 0 && index < static_cast<int>(modes.size()) ? modes[static_cast<std::size_t>(index)] : modes.front();
}

bool LogcatPanel::capturing() const { return thread_running(QPointer<QThread>(thread_.data())); }

// Builds the command from the toolbar as it stands. Level Error, tag MyApp and "Last 1,000 + live"
// give "logcat -v threadtime -T 1000 MyApp:E *:S" with the default format. After the crash preset
// in the default live mode it is "logcat -v threadtime -b crash -b main -b system -T 1 *:E".
Words LogcatPanel::start_words() const {
  const QString letter = level_letter(level_box_->currentText());
  const QString tag = tag_edit_->text().trimmed();
  QString format = settings::get_text(QStringLiteral("logcat_format"), QStringLiteral("threadtime")).trimmed();
  // The stored format may be blank, and -v needs a value after it; without one it would take the
  // next word as the format.
  if (format.isEmpty()) format = QStringLiteral("threadtime");
  const HistoryMode& m = mode();
  Words words = {QStringLiteral("logcat"), QStringLiteral("-v"), format};
  if (m.dump) words.emplace_back(QStringLiteral("-d"));
  if (crash_buffers_)
    for (const QString& buffer : CRASH_BUFFERS) words.insert(words.end(), {QStringLiteral("-b"), buffer});
  if (m.tail > 0) words.insert(words.end(), {QStringLiteral("-T"), QString::number(m.tail)});
  if (!tag.isEmpty()) {
    words.emplace_back(tag + QStringLiteral(":") + letter);
    // Silences the other tags. The tag's own entry alone would not hide them, as logcat shows tags
    // without a matching entry at its default level.
    words.emplace_back(QStringLiteral("*:S"));
  } else if (letter != QStringLiteral("V")) {
    words.emplace_back(QStringLiteral("*:") + letter);
  }
  return words;
}

void LogcatPanel::toggle() {
  if (capturing())
    stop();
  else
    start();
}

void LogcatPanel::start() {
  if (closed_ || capturing()) return;
  // This start fulfils any waiting resume, so a later reconnect must not act on the old request.
  resume_pending_ = false;
  const Words words = start_words();
  // The box is disabled in dump modes but keeps its tick, so the mode has to be checked as well.
  // Clearing before a dump would erase what it is about to print.
  const bool clear_first = clear_first_->isChecked() && !mode().dump;
  // A reader that has ended stays in thread_ until its finished signal is handled. Its last lines
  // are taken now, because on_thread_finished ignores a reader that is no longer the current one.
  if (thread_) pull(thread_);
  auto* reader = new LogcatThread(handler_, words, clear_first);
  thread_ = reader;
  connect(reader, &QThread::finished, this, [this, reader] { on_thread_finished(reader); });
  // A reader whose buffer is full waits for a pull: it gets one at once, so a
  // fast capture (a dump above all) is not held to the render tick's pace.
  connect(
      reader, &LogcatThread::filled, this,
      [this, reader] {
        // The call is queued, so by the time it runs thread_ may be empty or hold a newer reader.
        // The comparison uses only the pointer's value and does not touch the old reader.
        if (reader == thread_) pull(reader);
      },
      Qt::QueuedConnection);
  // Connected after the handler above, so on_thread_finished runs first and can still read the
  // reader's arguments and end reason before deletion.
  connect(reader, &QThread::finished, reader, &QObject::deleteLater);
  reader->start();
  ensure_timer();
  btn_start_->setText(QStringLiteral("Stop"));
  btn_start_->setIcon(cached_icon(QStringLiteral("stop"), QStringLiteral("on-danger")));
  set_style_property(btn_start_, "role", QStringLiteral("danger"));
  if (!hint_->isHidden()) hint_->set_text(WAITING_HINT);
  Q_EMIT log(QStringLiteral("[OK] logcat %1 started: adb %2")
                 .arg(mode().dump ? QStringLiteral("dump") : QStringLiteral("live capture"), display_text(words)));
}

// Only passes on the request. thread_ and the button stay as they are until on_thread_finished,
// which also collects the last lines.
void LogcatPanel::stop() {
  if (thread_) thread_->stop();
}

void LogcatPanel::pull(LogcatThread* reader) {
  if (!reader) return;
  accept_batch(reader->take_blocks());
}

// The one way in for log lines. The archive takes all of them, while recent_ and pending_ are
// capped. Both get the same blocks in the same order, so pending_ matches the newest lines of
// recent_; refilter_view depends on this.
void LogcatPanel::accept_batch(const LogcatBatch& batch) {
  if (batch.empty() || closed_) return;
  hint_->hide();
  // A block is every line followed by a line feed: archived as it is, and
  // shared by the recent and the pending lines.
  for (const LogcatBlockPtr& block : batch) {
    history_->archive(block->text);
    recent_.push(block);
    pending_.push(block);
  }
  recent_.keep_newest(RECENT_MAX);
  // Only the overflow of the drawing queue is counted, since those lines will be missing on
  // screen. If 300 lines are pushed out while the page is paused, the next draw announces 300
  // skipped. They remain in the archive.
  skipped_ += static_cast<qint64>(pending_.keep_newest(PENDING_MAX));
}

// Wraps loose lines in a single block so that they follow the same path and caps as lines from the
// reader.
void LogcatPanel::accept_lines(const QStringList& lines) {
  if (lines.isEmpty()) return;
  accept_batch({std::make_shared<const LogcatBlock>(LogcatBlock::of(lines))});
}

void LogcatPanel::render_pending() {
  if (closed_) return;
  // Pulls before the pause check, so a paused page keeps emptying the reader and archiving its
  // lines.
  pull(thread_);
  if (paused_ || !isVisible() || (pending_.empty() && skipped_ == 0)) {
    stop_timer_if_idle();
    return;
  }
  // The taken lines' blocks stay alive until they are drawn.
  LogcatLines taken;
  std::swap(taken, pending_);
  std::vector<QStringView> lines;
  lines.reserve(taken.size() + 1);
  QString notice;
  if (skipped_ > 0) {
    notice = QStringLiteral("… (%1 lines skipped on screen — saved log has all)").arg(skipped_);
    // The vector holds only a view of the notice, which is why the string is declared outside this
    // branch and lives until draw_lines returns. The notice bypasses the filter.
    lines.push_back(notice);
    skipped_ = 0;
  }
  taken.for_each(taken.size(), [&](QStringView line) {
    if (!filter_ || finds(*filter_, line)) lines.push_back(line);
  });
  draw_lines(lines);
  stop_timer_if_idle();
}

// A hidden page ticks for nothing: the reader calls for a pull when its
// buffer fills, a save pulls first, and showing the page starts the timer.
void LogcatPanel::stop_timer_if_idle() {
  // On a visible page the timer keeps running during a capture even when paused, because it also
  // does the pulling. With no capture it runs only while something can be drawn; lines held by a
  // pause wait for set_paused to start it again.
  const bool drawable = isVisible() && !paused_ && (!pending_.empty() || skipped_ > 0);
  if (!isVisible() || (!capturing() && !drawable)) render_timer_.stop();
}

void LogcatPanel::ensure_timer() {
  // Starting an active QTimer resets its interval, so without the check frequent calls could keep
  // pushing the next tick back.
  if (!closed_ && !render_timer_.isActive()) render_timer_.start();
}

// Creates each colour's format once. The reference points into formats_, so use it before another
// call can insert an entry, and not after close_panel clears the cache.
const QTextCharFormat& LogcatPanel::format_for(const QString& colour) {
  auto it = formats_.find(colour);
  if (it == formats_.end()) {
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    it = formats_.insert(colour, format);
  }
  return it.value();
}

// Returns how many old lines to remove before new_lines are added. Going trim lines below the cap
// leaves room, so that not every later draw has to evict. With cap 1000, trim 100, 950 blocks and
// 100 new lines, keep is 800, so 150 go and the draw ends at 900. If the new lines alone fill the
// cap, keep is 1 and all but one block go, as a document is never without a block.
int LogcatPanel::lines_to_evict(int blocks, std::size_t new_lines, int cap, int trim) {
  const auto added = static_cast<long long>(new_lines);
  if (blocks + added <= cap) return 0;
  const long long keep = std::max<long long>(1, static_cast<long long>(cap) - trim - added);
  return static_cast<int>(std::max<long long>(0, std::min<long long>(blocks - keep, blocks - 1)));
}

// The oldest lines go in one edit of their own. The document's own cap
// (Scrollback sets it as a backstop) is never reached: it takes one line at
// a time and lays each out before it goes.
void LogcatPanel::evict_oldest(int lines) {
  if (lines <= 0) return;
  QTextDocument* doc = view_->document();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  // The anchor stays at position 0, so the selection runs to the start of the block with this
  // number and includes the line breaks before it. For 3, blocks 0 to 2 vanish and block 3 becomes
  // the first. The number must be below the block count, which lines_to_evict ensures.
  cursor.setPosition(doc->findBlockByNumber(lines).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  cursor.endEditBlock();
}

void LogcatPanel::draw_lines(const std::vector<QStringView>& lines) {
  if (lines.empty()) return;
  QScrollBar* bar = view_->verticalScrollBar();
  // Read before any edit, since eviction and insertion both move the bar. Being within 4 lines of
  // the end still counts as following the log.
  const bool at_bottom = bar->value() >= bar->maximum() - 4;
  // A reader scrolled up keeps the lines in front of them while older ones
  // go (the bar counts lines).
  const int evicted = lines_to_evict(view_->document()->blockCount(), lines.size());
  if (evicted > 0) {
    const int top = bar->value();
    evict_oldest(evicted);
    // With the top line at 500 and 150 lines evicted, the same text is now at 350. If the lines
    // being read were evicted themselves, the view goes to the top.
    if (!at_bottom) bar->setValue(std::max(0, top - evicted));
  }
  // A cursor of its own on the document, so drawing does not replace the selection the user has
  // made in the view.
  QTextCursor cursor(view_->document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  // Lines of one colour without a highlight go in one insert.
  QString run;
  QString run_colour;
  auto flush = [&] {
    if (run.isEmpty()) return;
    cursor.insertText(run, format_for(run_colour));
    run.clear();
  };
  for (const QStringView line : lines) {
    const QString colour = line_colour(line);
    const bool marked = highlight_ && finds(*highlight_, line);
    if (!marked) {
      if (colour != run_colour) {
        flush();
        run_colour = colour;
      }
      run += line;
      run += u'\n';
      continue;
    }
    // The lines collected so far come before this one, so they must be written first to keep the
    // log in order.
    flush();
    const QTextCharFormat& format = format_for(colour);
    qsizetype at = 0;
    auto it = highlight_->globalMatch(line);
    while (it.hasNext()) {
      const QRegularExpressionMatch m = it.next();
      // Patterns such as x* also match the empty string. Those matches have nothing to mark; a
      // line with no other match is written whole by the insert after the loop.
      if (m.capturedLength() == 0) continue;
      if (m.capturedStart() > at) cursor.insertText(line.mid(at, m.capturedStart() - at).toString(), format);
      cursor.insertText(m.captured(), highlight_format_);
      at = m.capturedEnd();
    }
    // Writes what follows the last match, and the line feed even when nothing follows. For "an ANR
    // in app" with the highlight ANR, the pieces are "an ", the marked "ANR" and " in app" with
    // its line feed.
    cursor.insertText(line.mid(at).toString() + u'\n', format);
  }
  flush();
  cursor.endEditBlock();
  if (at_bottom) bar->setValue(bar->maximum());
}

// An invalid pattern, common while one is still being typed, only marks the field; the last valid
// filter stays in force. A valid one applies to newly drawn lines at once and to those already
// shown after the refilter delay.
void LogcatPanel::set_filter(const QString& text) {
  if (text.isEmpty()) {
    filter_.reset();
    set_style_property(filter_edit_, "invalid", QStringLiteral("false"));
  } else {
    QRegularExpression pattern(text);
    if (!pattern.isValid()) {
      set_style_property(filter_edit_, "invalid", QStringLiteral("true"));
      return;
    }
    set_style_property(filter_edit_, "invalid", QStringLiteral("false"));
    filter_ = pattern;
  }
  refilter_timer_.start();
}

// Redraws the view from recent_, so lines hidden by an earlier filter can return as long as they
// are still held there.
void LogcatPanel::refilter_view() {
  if (closed_) return;
  std::size_t take = recent_.size();
  // While paused, the undrawn lines are the newest in recent_ and must stay off screen: with 5000
  // recent and 200 pending, only the oldest 4800 are considered. When not paused, all recent lines
  // are redrawn, so pending_ is emptied to keep the next tick from drawing them twice.
  if (paused_ && !pending_.empty())
    take = take > pending_.size() ? take - pending_.size() : 0;
  else
    pending_.clear();
  std::vector<QStringView> kept;
  recent_.for_each(take, [&](QStringView line) {
    if (!filter_ || finds(*filter_, line)) kept.push_back(line);
  });
  // Limits the cost of one redraw by keeping only the newest matches.
  if (kept.size() > static_cast<std::size_t>(REFILTER_MAX)) kept.erase(kept.begin(), kept.end() - REFILTER_MAX);
  view_->clear();
  draw_lines(kept);
}

// Affects lines drawn from now on; those already in the view keep their look until a refilter
// redraws them. Unlike the filter, an invalid pattern removes the current highlight.
void LogcatPanel::set_highlight(const QString& text) {
  if (text.isEmpty()) {
    highlight_.reset();
    set_style_property(highlight_edit_, "invalid", QStringLiteral("false"));
    return;
  }
  QRegularExpression pattern(text, QRegularExpression::CaseInsensitiveOption);
  if (!pattern.isValid()) {
    highlight_.reset();
    set_style_property(highlight_edit_, "invalid", QStringLiteral("true"));
    return;
  }
  set_style_property(highlight_edit_, "invalid", QStringLiteral("false"));
  highlight_ = pattern;
}

// Only prepares the toolbar; a running capture keeps the words it was started with. The Error
// label must match LOG_LEVELS exactly. Setting the highlight text reaches set_highlight through
// textChanged.
void LogcatPanel::crash_preset() {
  for (int i = 0; i < level_box_->count(); ++i)
    if (level_box_->itemText(i) == QStringLiteral("Error")) level_box_->setCurrentIndex(i);
  tag_edit_->clear();
  highlight_edit_->setText(QStringLiteral("FATAL|ANR|Exception|crash"));
  // Setting the level from code does not emit activated, so the flag lasts until the user picks a
  // level by hand.
  crash_buffers_ = true;
  Q_EMIT log(
      QStringLiteral("[INFO] crash preset set — press Start to stream crashes & ANRs (crash buffer, Error level)"));
}

// Pausing leaves the capture and the timer alone, and lines gather in pending_. Resuming restarts
// the timer, which may have stopped if the capture ended during the pause.
void LogcatPanel::set_paused(bool paused) {
  paused_ = paused;
  btn_pause_->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
  btn_pause_->setIcon(paused ? cached_icon(QStringLiteral("play"), QStringLiteral("green"))
                             : cached_icon(QStringLiteral("pause"), QStringLiteral("amber")));
  if (!paused) ensure_timer();
}

// Shows what the button would do next. During a capture it has to stay a Stop button, so a mode
// change made then shows only when on_thread_finished calls this again.
void LogcatPanel::sync_start_button() {
  if (capturing()) return;
  const bool dump = mode().dump;
  btn_start_->setText(dump ? QStringLiteral("Dump") : QStringLiteral("Start"));
  btn_start_->setIcon(dump ? cached_icon(QStringLiteral("download"), QStringLiteral("teal"))
                           : cached_icon(QStringLiteral("play"), QStringLiteral("on-accent")));
  set_style_property(btn_start_, "role", dump ? QStringLiteral("ghost") : QStringLiteral("ok"));
  hint_->set_text(dump ? DUMP_HINT : START_HINT);
  clear_first_->setEnabled(!dump);
  clear_first_->setToolTip(
      dump ? QStringLiteral("Unavailable for a dump: clearing first would erase the history you asked to save.")
           : QStringLiteral("Clear device logs before starting live capture."));
}

void LogcatPanel::on_thread_finished(LogcatThread* reader) {
  // A reader replaced by start() has already had its lines taken there, and its end must not reset
  // the button of the newer capture.
  if (closed_ || reader != thread_) return;
  pull(reader);
  // Cleared before sync_start_button, which would leave the Stop button in place if a capture
  // still seemed to be running.
  thread_ = nullptr;
  sync_start_button();
  Q_EMIT log(QStringLiteral("[OK] logcat stopped"));
  // A dump ends by itself once printed; a follow capture only when adb went.
  const bool follow =
      std::find(reader->args().begin(), reader->args().end(), Word(QStringLiteral("-d"))) == reader->args().end();
  if (follow) {
    const QString resumes =
        QStringLiteral("; the capture resumes when the tab reconnects, or press Start to resume it");
    // Only the two losses of connection arm an automatic resume, because only they can be followed
    // by a reconnect. A stop on request needs no warning, and after an adb exit with the device
    // online the user has to press Start.
    switch (reader->end()) {
      case LogcatThread::End::Stopped:
        break;
      case LogcatThread::End::ServerGone:
        resume_pending_ = true;
        Q_EMIT log(QStringLiteral("[WARNING] logcat stream ended: the adb server went away (stopped or restarted)") +
                   resumes);
        break;
      case LogcatThread::End::DeviceGone:
        resume_pending_ = true;
        Q_EMIT log(QStringLiteral("[WARNING] logcat stream ended: the device went away (reboot/unplug)") + resumes);
        break;
      case LogcatThread::End::AdbExited:
        Q_EMIT log(QStringLiteral(
            "[WARNING] logcat stream ended: adb exited while the device stayed online; press Start to resume it"));
        break;
    }
  }
  // What the reader's last pull brought is drawn by the timer, which stops
  // once nothing waits.
  if (isVisible() && !pending_.empty()) ensure_timer();
}

// Empties the archive as well, so a later save holds only lines received after this. A running
// capture goes on, and its next lines hide the hint again.
void LogcatPanel::clear_view() {
  view_->clear();
  pending_.clear();
  recent_.clear();
  skipped_ = 0;
  history_->reset();
  // A full view was some hundred megabytes: the allocator gives them back.
  platform::release_free_memory();
  if (capturing())
    hint_->set_text(WAITING_HINT);
  else
    hint_->set_text(mode().dump ? DUMP_HINT : START_HINT);
  hint_->show();
}

void LogcatPanel::save() {
  const QString name = QStringLiteral("velmora-logcat-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                       QStringLiteral(".log");
  const QString path = ask_save_path(this, QStringLiteral("Save logcat"), name);
  // An empty path means that the dialog was cancelled.
  if (path.isEmpty()) return;
  // What the reader holds is archived first: a hidden page does not pull.
  pull(thread_);
  // The saved line is the save's one notice: the window shows it as a
  // toast, so the save's own saved toast stays off.
  WriteOptions options;
  options.what = QStringLiteral("logcat");
  options.title = QStringLiteral("Save logcat");
  options.notify = false;
  // The write is asynchronous and may finish after the panel is gone; the guarded pointer is null
  // by then and the message is dropped.
  QPointer<LogcatPanel> self(this);
  options.on_saved = [self](const QString& saved) {
    if (self) Q_EMIT self->log(QStringLiteral("[OK] logcat saved to ") + saved);
  };
  write_file_async(this, path, history_->save_job(), options);
}

// Resumes only a live capture that ended because the server or the device went away, not one the
// user stopped. start() reads the toolbar anew, so choices changed in the meantime apply.
void LogcatPanel::device_reconnected() {
  if (closed_ || capturing() || !resume_pending_) return;
  start();
}

// Returns true even if the user cancels the dialog or the write has not finished yet.
bool LogcatPanel::save_output() {
  save();
  return true;
}

void LogcatPanel::close_panel() noexcept {
  if (closed_) return;
  // Set before anything else, so a timer tick or a queued reader signal that still arrives finds
  // the panel closed and returns.
  closed_ = true;
  render_timer_.stop();
  refilter_timer_.stop();
  if (LogcatThread* reader = thread_) {
    thread_ = nullptr;
    reader->stop();
    // Removes only the connections to this panel. The reader's own connection from finished to
    // deleteLater stays, so it is still deleted when it ends.
    disconnect(reader, &QThread::finished, this, nullptr);
    // The blocks are thrown away on purpose: a reader waiting on a full buffer needs this pull to
    // go on and reach its end.
    reader->take_blocks();
    park_thread(reader);
  }
  history_->close();
  recent_.clear();
  pending_.clear();
  skipped_ = 0;
  formats_.clear();
  view_->clear();
}

void LogcatPanel::show_context_menu(const QPoint& pos) {
  QMenu menu(this);
  QAction* copy = menu.addAction(cached_icon(QStringLiteral("copy"), QStringLiteral("blue")), QStringLiteral("Copy"));
  copy->setEnabled(view_->textCursor().hasSelection());
  connect(copy, &QAction::triggered, view_, &QPlainTextEdit::copy);
  connect(menu.addAction(QStringLiteral("Copy visible lines")), &QAction::triggered, this, [this] {
    // Takes all lines in the view, including those scrolled out of sight, but not lines the filter
    // hides. They stay selected afterwards.
    view_->selectAll();
    view_->copy();
  });
  connect(menu.addAction(QStringLiteral("Select all")), &QAction::triggered, view_, &QPlainTextEdit::selectAll);
  menu.addSeparator();
  connect(menu.addAction(cached_icon(QStringLiteral("save"), QStringLiteral("teal")),
                         QStringLiteral("Save full logcat to file…")),
          &QAction::triggered, this, &LogcatPanel::save);
  connect(menu.addAction(cached_icon(QStringLiteral("eraser"), QStringLiteral("amber")), QStringLiteral("Clear")),
          &QAction::triggered, this, &LogcatPanel::clear_view);
  menu.exec(view_->mapToGlobal(pos));
}

void LogcatPanel::place_hint() { hint_->setGeometry(view_->viewport()->rect()); }

bool LogcatPanel::eventFilter(QObject* watched, QEvent* event) {
  // The viewport can change size without the panel doing so, for example when a scroll bar
  // appears, so its own resize event is watched. The event is passed on, as the view needs it too.
  if (watched == view_->viewport() && event->type() == QEvent::Resize) place_hint();
  return TabPage::eventFilter(watched, event);
}

void LogcatPanel::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  // Catches up on what a hidden page left undone: lines still in the reader, lines waiting to be
  // drawn or a skipped count to announce.
  if (capturing() || !pending_.empty() || skipped_ > 0) ensure_timer();
}

void LogcatPanel::hideEvent(QHideEvent* event) {
  TabPage::hideEvent(event);
  render_timer_.stop();
}

}  // namespace velmora::gui
