/*
 * Holds what the terminals have in common: display width and banner helpers, tab completion
 * against the device, and the base widget with its toolbar. A completion starts in
 * start_async_completion, runs its query on a worker thread and returns through
 * apply_async_completion to the console. query_android_completion is such a query for the device's
 * files and commands. The toolbar buttons act on the shared term pointer, which must be set before
 * they are used and before attach_terminal is called. At most one completion worker is tracked at
 * a time, and the destructor detaches from it.
 */
#include "velmora/gui/pages/terminal/terminal.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QStyleOptionToolButton>
#include <QTextCodec>
#include <QTextDecoder>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/terminal/ansi_console.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/results.h"
#include "velmora/util/command.h"

namespace velmora::gui {

// ---- completion ----

Job<CompletionResult>* completion_worker(const QString& line, CompletionQuery query) {
  // The job owns copies of the line and the query, so it does not depend on the caller's
  // variables. The query runs on the worker thread and must not touch widgets. An empty query
  // gives an empty result.
  return make_job([line, query = std::move(query)] {
    CompletionResult result;
    try {
      if (query) result = query(line);
    } catch (...) {
      // A query that failed completes nothing.
      result = {};
    }
    return result;
  });
}

// ---- width and banner ----

namespace {

// Both ends are included; a single code point has lo equal to hi.
struct Range {
  char32_t lo, hi;
};

// East Asian Wide (W) and Fullwidth (F) code points.
constexpr std::array<Range, 107> WIDE{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x2FF0, 0x2FFF},   {0x3000, 0x303E},
    {0x3041, 0x3096},   {0x3099, 0x30FF},   {0x3105, 0x312F},   {0x3131, 0x318E},   {0x3190, 0x31E3},
    {0x31EF, 0x321E},   {0x3220, 0x3247},   {0x3250, 0x4DBF},   {0x4E00, 0xA48C},   {0xA490, 0xA4C6},
    {0xA960, 0xA97C},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE52},
    {0xFE54, 0xFE66},   {0xFE68, 0xFE6B},   {0xFF01, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x16FF0, 0x16FF1}, {0x17000, 0x187F7}, {0x18800, 0x18CD5}, {0x18D00, 0x18D08}, {0x1AFF0, 0x1AFFE},
    {0x1B000, 0x1B122}, {0x1B132, 0x1B132}, {0x1B150, 0x1B152}, {0x1B155, 0x1B155}, {0x1B164, 0x1B167},
    {0x1B170, 0x1B2FB}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440},
    {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A},
    {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0},
}};
// Continues WIDE with higher code points. Both tables must stay sorted by lo and free of overlaps,
// because in_ranges searches them by bisection.
constexpr std::array<Range, 5> WIDE_TAIL{{
    {0x1F90C, 0x1F93A},
    {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FAFF},
    {0x20000, 0x3FFFD},
}};

bool in_ranges(char32_t c) {
  auto hit = [c](const auto& table) {
    // Finds the first range that begins after c, so the one before it is the only range that can
    // hold c. For 0x231B that is 0x231A to 0x231B, a hit; 0x231C reaches the same range but lies
    // beyond its hi. A c below the first lo yields begin(), which has no predecessor and must not
    // be passed to std::prev.
    auto it = std::upper_bound(table.begin(), table.end(), c, [](char32_t v, const Range& r) { return v < r.lo; });
    return it != table.begin() && c <= std::prev(it)->hi;
  };
  return hit(WIDE) || hit(WIDE_TAIL);
}

}  // namespace

int char_width(char32_t c) {
  // These symbols count as two columns even where the tables do not list them: ✔ (0x2714) is in no
  // range and would otherwise count as one. The result is 1 or 2, never 0, so a combining mark
  // also takes a column here.
  static const std::u32string symbols = U"✔✓⚡💻📱📦🛑🔄➤▸►📁📅🕒";
  if (symbols.find(c) != std::u32string::npos) return 2;
  return in_ranges(c) ? 2 : 1;
}

int str_width(const QString& text) {
  int width = 0;
  // Colour sequences are stripped first because they take no room on screen. Going through UCS-4
  // makes a surrogate pair one character: 💻 adds 2 once, not a width for each half.
  for (char32_t c : strip_ansi(text).toUcs4()) width += char_width(c);
  return width;
}

QString boxed_banner(const QStringList& lines) {
  int w = 0;
  for (const QString& line : lines) w = std::max(w, str_width(line));
  const QString grey = QStringLiteral("\x1b[90m"), reset = QStringLiteral("\x1b[0m");
  // Two more than the widest line, for the blank on either side of the text. With "abc" (3
  // columns) and "漢字" (4 columns), w is 4, each border has 6 dashes and "abc" gets one blank of
  // padding. As w is the maximum, the padding is never negative.
  const QString dashes(w + 2, QChar(0x2500));
  QStringList rows;
  rows << grey + QStringLiteral("┌") + dashes + QStringLiteral("┐") + reset;
  for (const QString& line : lines)
    rows << grey + QStringLiteral("│") + reset + u' ' + line + QString(w - str_width(line), u' ') + u' ' + grey +
                QStringLiteral("│") + reset;
  rows << grey + QStringLiteral("└") + dashes + QStringLiteral("┘") + reset;
  // The leading line feed puts the box on a line of its own, and the two at the end leave an empty
  // line below it.
  return u'\n' + rows.join(u'\n') + QStringLiteral("\n\n");
}

QString elide_columns(const QString& text, int width) {
  if (str_width(text) <= width) return text;
  QString out;
  int used = 0;
  for (char32_t c : text.toUcs4()) {
    const int w = char_width(c);
    // One column is kept for the ellipsis. With width 4, "abcdef" becomes "abc…", since "d" would
    // bring used to 4, above the limit of 3. A wide character that does not fit is left out whole,
    // so "漢字漢" becomes "漢…", only 3 columns.
    if (used + w > width - 1) break;
    out += QString::fromUcs4(&c, 1);
    used += w;
  }
  return out + QChar(0x2026);
}

// ---- device completion ----

QString quote_completion(const QString& entry) {
  if (entry.isEmpty()) return entry;
  const ShellQuoting typed{.backslash = true};
  // The slash of a directory stays outside the quoting, so the user can go on typing the path
  // after it. A lone "/" takes the other way, as chopping it would leave an empty word to quote.
  if (entry.endsWith(u'/') && entry.size() > 1) return shell_quote(entry.chopped(1), typed) + u'/';
  return shell_quote(entry, typed);
}

const QStringList& BIN_DIRS() {
  // Built on first use; C++ guarantees that this is done once even if threads arrive together. The
  // order does not affect completion, which sorts the names and drops duplicates.
  static const QStringList dirs{QStringLiteral("/system/bin"), QStringLiteral("/system/xbin"),
                                QStringLiteral("/vendor/bin"), QStringLiteral("/apex/com.android.runtime/bin"),
                                QStringLiteral("/apex/com.android.art/bin")};
  return dirs;
}

namespace {

// The words of the completion queries: always in single quotes, each inner
// quote as '\''.
constexpr ShellQuoting QUOTED{.always = true, .backslash = true};

// Starts with the first item and shortens it against each one. "logcat", "logd" and "logwrapper"
// give "log": the second cuts the prefix to 3 characters and the third leaves it. Items with
// nothing in common give an empty string.
QString common_prefix(const QStringList& items) {
  if (items.isEmpty()) return QString();
  QString prefix = items.first();
  for (const QString& item : items) {
    qsizetype n = 0;
    while (n < prefix.size() && n < item.size() && prefix.at(n) == item.at(n)) ++n;
    prefix.truncate(n);
  }
  return prefix;
}

}  // namespace

namespace {
constexpr double DEVICE_COMPLETION_TIMEOUT_S = 1.5;
// Atomic because completion jobs may read it on a worker thread while another thread sets it.
std::atomic<double> g_completion_timeout{DEVICE_COMPLETION_TIMEOUT_S};
}  // namespace

double device_completion_timeout() { return g_completion_timeout.load(); }

void set_device_completion_timeout_for_tests(std::optional<double> seconds) {
  // nullopt restores the default of 1.5 seconds.
  g_completion_timeout.store(seconds.value_or(DEVICE_COMPLETION_TIMEOUT_S));
}

// Waits for the device, so it belongs on a worker thread. In the result, line is the full
// replacement for the typed line and options are the candidates to show; both stay empty when
// there is nothing to complete or the query fails.
CompletionResult query_android_completion(const std::shared_ptr<ADBHandler>& handler, const QString& line,
                                          const QString& cwd) {
  try {
    // The order matters: back() needs a non-empty line, which the trimmed test has already
    // ensured. A line ending in a blank has no word to complete.
    if (!handler || line.trimmed().isEmpty() || line.back().isSpace()) return {};
    // Walks back to the last blank. "cd /sys/cl" gives start 3, the head "cd " and the token
    // "/sys/cl"; the head is put back unchanged in front of the completion.
    qsizetype start = line.size();
    while (start > 0 && !line.at(start - 1).isSpace()) --start;
    const QString token = line.mid(start);
    const QString head = line.left(start);
    const bool first_word = !line.trimmed().contains(u' ');
    QString command;
    if (first_word) {
      QStringList globs;
      // The token is quoted but the star is not, so the device's shell expands only the star and
      // takes characters typed by the user literally.
      for (const QString& dir : BIN_DIRS()) globs << dir + u'/' + shell_quote(token, QUOTED) + u'*';
      // The -d option lists a matching directory itself, not its contents. Error output is
      // dropped, as ls complains about each directory where the glob found nothing.
      command = QStringLiteral("ls -d %1 2>/dev/null").arg(globs.join(u' '));
    } else {
      // "--" ends the options: a device file named "-rf" that the glob
      // matches is listed, not read as options of ls.
      command = QStringLiteral("cd %1 2>/dev/null; ls -dp -- %2* 2>/dev/null")
                    .arg(shell_quote(cwd, QUOTED), shell_quote(token, QUOTED));
    }
    auto r =
        handler->shell(command, ShellOptions{.timeout = Timeout(Seconds::decimal(device_completion_timeout()))}, true);
    if (!r.success || !r.value) return {};
    QString out = r.value->stdout_text();
    // Without this, a carriage return before a line feed would become part of a file name.
    out.remove(u'\r');
    QStringList candidates;
    // A typed word is only ever completed to something that begins with it:
    // a line that does not (a piece of a name holding a line feed, or
    // whatever else the device printed) is no candidate.
    if (first_word) {
      QStringList names;
      for (const QString& word : out.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        // Keeps the last part of the path, "ls" from "/system/bin/ls". The same command found in
        // two directories is offered once.
        const QString name = word.section(u'/', -1);
        if (name.startsWith(token) && !names.contains(name)) names << name;
      }
      names.sort();
      candidates = names;
    } else {
      // Lines are kept whole because file names may contain blanks. The -p option of ls ends
      // directories with a slash, which quote_completion looks for.
      for (const QString& l : out.split(u'\n'))
        if (!l.trimmed().isEmpty() && l.startsWith(token)) candidates << l;
    }
    if (candidates.isEmpty()) return {};
    // A sole command gets a blank after it, so "logca" becomes "logcat " ready for an argument. A
    // file gets none, so a directory can be continued.
    if (candidates.size() == 1)
      return {head + quote_completion(candidates.first()) + (first_word ? QStringLiteral(" ") : QString()), {}};
    const QString prefix = common_prefix(candidates);
    // The line changes only if the candidates agree on more than was typed. With "logcat" and
    // "logd", "lo" grows to "log"; typing "log" gains nothing, so only the options are returned.
    if (prefix.size() > token.size()) return {head + quote_completion(prefix), candidates};
    return {std::nullopt, candidates};
  } catch (...) {
    return {};
  }
}

// ---- TerminalWidgetBase ----

TerminalWidgetBase::TerminalWidgetBase(std::shared_ptr<ADBHandler> handler, QWidget* parent)
    : QWidget(parent), handler_(std::move(handler)) {}

// The worker may still be waiting for the device, so its links to this widget must go before the
// widget does.
TerminalWidgetBase::~TerminalWidgetBase() { park_completion_thread(); }

bool TerminalWidgetBase::completion_running() const {
  return thread_running(QPointer<QThread>(completion_thread_.data()));
}

namespace {

// A toolbar button exactly as wide as its icon, its text and the style
// sheet's padding. QToolButton's own size hint adds the width of two blanks
// to its text on top of that padding; with the platform's wider fonts that
// pushes the terminal's row of controls onto a second line at the width
// the window's tab gives the page. The label is drawn left-aligned after
// the icon (centred when there is none), so it still fits whole.
class BarButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  QSize sizeHint() const override {
    QSize size = QToolButton::sizeHint();
    QStyleOptionToolButton option;
    initStyleOption(&option);
    // The style is read from the option because initStyleOption treats a button with text and no
    // icon as text only, whatever its property says. With blanks 4 pixels wide, a hint of 80
    // becomes 72.
    if (option.toolButtonStyle != Qt::ToolButtonIconOnly)
      size.rwidth() -= 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
    return size;
  }
  // Keeps a layout from squeezing the button below the width its label needs.
  QSize minimumSizeHint() const override { return sizeHint(); }
};

// The parent owns the button. An empty icon name leaves it with text alone, as for the font size
// buttons, and an empty tooltip sets none.
QToolButton* tool_button(QWidget* parent, const QString& text, const QString& role, const QString& icon_name,
                         const QString& tone, const QString& tooltip) {
  auto* b = new BarButton(parent);
  b->setText(text);
  b->setProperty("role", role);
  if (!icon_name.isEmpty()) {
    b->setIcon(icon(icon_name, tone));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  if (!tooltip.isEmpty()) b->setToolTip(tooltip);
  return b;
}

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName(QStringLiteral("barSeparator"));
  line->setFrameShape(QFrame::VLine);
  line->setFixedSize(1, 22);
  return line;
}

}  // namespace

// Call this before attach_terminal with the same layout, so that the bar ends up above the
// console. The button handlers read term when clicked, so the console may be created after the
// bar.
void TerminalWidgetBase::build_toolbar(QVBoxLayout* layout, const QString& restart_tooltip, std::function<void()> stop,
                                       std::function<void()> restart, const QString& info) {
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pageToolbar"));
  bar->setToolTip(info);
  auto* flow = new ToolbarFlowLayout(bar, 4, 4);
  flow->setContentsMargins(10, 6, 10, 6);
  auto* switcher = new QWidget(bar);
  // Left empty here; ShellPanel::install_switchers fills it with its buttons. It comes first in
  // the flow, so the switcher leads the toolbar.
  switcher_row = new QHBoxLayout(switcher);
  switcher_row->setContentsMargins(0, 0, 0, 0);
  switcher_row->setSpacing(2);
  flow->addWidget(switcher);

  btn_stop = tool_button(bar, QStringLiteral("Stop"), QStringLiteral("danger"), QStringLiteral("stop"),
                         QStringLiteral("on-danger"),
                         QStringLiteral("Stop the active command and open a fresh shell (Ctrl+C)"));
  connect(btn_stop, &QToolButton::clicked, this, [stop] {
    if (stop) stop();
  });
  flow->addWidget(btn_stop);
  flow->addWidget(separator(bar));
  auto* copy = tool_button(bar, QStringLiteral("Copy"), QStringLiteral("ghost"), QStringLiteral("copy"),
                           QStringLiteral("blue"), QString());
  connect(copy, &QToolButton::clicked, this, [this] { term->copy(); });
  flow->addWidget(copy);
  auto* paste = tool_button(bar, QStringLiteral("Paste"), QStringLiteral("ghost"), QStringLiteral("paste"),
                            QStringLiteral("blue"), QString());
  connect(paste, &QToolButton::clicked, this, [this] { term->paste_clipboard(); });
  flow->addWidget(paste);
  auto* save = tool_button(bar, QStringLiteral("Save…"), QStringLiteral("ghost"), QStringLiteral("save"),
                           QStringLiteral("teal"), QString());
  connect(save, &QToolButton::clicked, this, [this] { term->save_output(); });
  flow->addWidget(save);
  btn_clear = tool_button(bar, QStringLiteral("Clear"), QStringLiteral("ghost"), QStringLiteral("eraser"),
                          QStringLiteral("amber"), QString());
  connect(btn_clear, &QToolButton::clicked, this, [this] { term->clear(); });
  flow->addWidget(btn_clear);
  flow->addWidget(separator(bar));
  btn_latest = tool_button(bar, QStringLiteral("Follow output"), QStringLiteral("ghost"), QStringLiteral("arrow-down"),
                           QStringLiteral("accent"),
                           QStringLiteral("Keep this terminal pinned to its latest output (click again to stop)"));
  btn_latest->setObjectName(QStringLiteral("latestFollowButton"));
  btn_latest->setCheckable(true);
  // Uses toggled rather than clicked so that the console also follows when code changes the
  // button's state.
  connect(btn_latest, &QToolButton::toggled, this, [this](bool on) { term->set_follow_latest(on); });
  flow->addWidget(btn_latest);
  btn_font_down = tool_button(bar, QStringLiteral("A−"), QStringLiteral("ghost"), QString(), QString(),
                              QStringLiteral("Decrease terminal text size (Ctrl+− or Ctrl + mouse wheel)"));
  btn_font_down->setObjectName(QStringLiteral("terminalFontButton"));
  connect(btn_font_down, &QToolButton::clicked, this, [this] { change_font_size(-1); });
  flow->addWidget(btn_font_down);
  lbl_font_size = new QLabel(bar);
  lbl_font_size->setObjectName(QStringLiteral("terminalFontSize"));
  lbl_font_size->setToolTip(QStringLiteral("Current terminal font size. Ctrl + mouse wheel also changes it."));
  flow->addWidget(lbl_font_size);
  btn_font_up = tool_button(bar, QStringLiteral("A+"), QStringLiteral("ghost"), QString(), QString(),
                            QStringLiteral("Increase terminal text size (Ctrl++ or Ctrl + mouse wheel)"));
  btn_font_up->setObjectName(QStringLiteral("terminalFontButton"));
  connect(btn_font_up, &QToolButton::clicked, this, [this] { change_font_size(1); });
  flow->addWidget(btn_font_up);
  flow->addWidget(separator(bar));
  btn_restart = tool_button(bar, QStringLiteral("Restart shell"), QStringLiteral("ghost"), QStringLiteral("refresh"),
                            QStringLiteral("green"), restart_tooltip);
  connect(btn_restart, &QToolButton::clicked, this, [restart] {
    if (restart) restart();
  });
  flow->addWidget(btn_restart);
  btn_restart_adb =
      tool_button(bar, QStringLiteral("Restart ADB"), QStringLiteral("ghost"), QStringLiteral("server"),
                  QStringLiteral("purple"), QStringLiteral("Restart the shared ADB server and refresh devices"));
  connect(btn_restart_adb, &QToolButton::clicked, this, &TerminalWidgetBase::restart_adb);
  flow->addWidget(btn_restart_adb);
  layout->addWidget(bar);
}

// Needs term to be set. The label is filled once by hand because the signal reports only later
// changes, and the stretch of 1 gives the console the height the toolbar leaves.
void TerminalWidgetBase::attach_terminal(QVBoxLayout* layout) {
  connect(term, &AnsiConsole::font_size_changed, this, &TerminalWidgetBase::sync_font_size);
  sync_font_size();
  layout->addWidget(term, 1);
}

void TerminalWidgetBase::sync_font_size() {
  // Does nothing until both the label and the console exist, so the toolbar and the terminal can
  // be set up in either order.
  if (lbl_font_size && term) lbl_font_size->setText(QStringLiteral("%1 pt").arg(term->font_size()));
}

void TerminalWidgetBase::change_font_size(int step) {
  term->bump_font(step);
  // The label reads the size back from the console, so it shows what bump_font really left rather
  // than a sum made here.
  sync_font_size();
}

void TerminalWidgetBase::start_async_completion(const QString& line, CompletionQuery query) {
  // A request made while a completion runs is dropped, not queued.
  if (completion_running()) return;
  auto* worker = completion_worker(line, std::move(query));
  completion_thread_ = worker;
  // The line travels with the result, so the console learns which input the answer belongs to,
  // even if the user has typed on since.
  worker->on_done(this, [this, line](const CompletionResult& result) {
    apply_async_completion(line, result.line, result.options);
  });
  connect(worker, &QThread::finished, this, [this, worker] {
    // Clears the pointer only if it still names this worker, so a late finish cannot drop a newer
    // one.
    if (completion_thread_ == worker) completion_thread_ = nullptr;
  });
  park_thread(worker);
  worker->start();
}

void TerminalWidgetBase::apply_async_completion(const QString& line, const std::optional<QString>& new_line,
                                                const QStringList& options) {
  // An answer can arrive while the terminal is closing, and is then thrown away.
  if (closing_ || !term) return;
  term->apply_completion_result(line, new_line, options);
}

void TerminalWidgetBase::park_completion_thread() {
  if (auto* worker = completion_thread_.data()) {
    worker->cut();
    // Removes the handlers for both the result and finished, so no answer reaches this widget any
    // more. The finished handler can then no longer clear completion_thread_, which is why it is
    // reset below.
    disconnect(worker, nullptr, this, nullptr);
    park_thread(worker);
  }
  completion_thread_ = nullptr;
}

void TerminalWidgetBase::restart_adb() {
  QWidget* top = window();
  const QMetaObject* meta = top ? top->metaObject() : nullptr;
  // The window's method is looked up by name, so this widget needs no knowledge of the window's
  // class. Renaming restart_adb_server or giving it parameters still compiles, but ends in the
  // warning below. A widget that is its own window is ruled out, as there is no main window to
  // ask.
  if (meta && top != this && meta->indexOfMethod("restart_adb_server()") >= 0) {
    // Announced before the call, so the notice comes ahead of whatever the restart does to the
    // shells.
    announce_adb_restart();
    QMetaObject::invokeMethod(top, "restart_adb_server");
    return;
  }
  Q_EMIT log(QStringLiteral("[WARNING] ADB restart is only available from a Velmora window."));
}

}  // namespace velmora::gui
