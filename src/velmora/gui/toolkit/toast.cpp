/*
 * Shows short-lived messages over an application window. Notifications get a new dialog per call,
 * while activity and error messages reuse one toast of each kind per window, kept in that window's
 * ToastSlots. A message is first broken and, in the two reused toasts, shortened to fit the
 * screen, then the toast is sized, arranged among its neighbours and shown, and its closing timer
 * starts last. toast_for_line turns a log line into the text and kind of a toast, and the withdraw
 * functions parse the same line again to find and hide what it produced. The alert sound and the
 * file opener can be replaced for the whole process.
 */
#include "velmora/gui/toolkit/toast.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <utility>

#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/platform/system.h"

namespace velmora::gui {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int NOTIFICATION_TEXT_MAX = 520;
constexpr int ACTIVITY_TEXT_MAX = 460;
constexpr int ACTIVITY_TEXT_MIN = 200;
constexpr int ERROR_WIDTH_MIN = 420;
constexpr int ERROR_WIDTH_MAX = 680;
constexpr int ACTIVITY_LINES = 8;
constexpr int ERROR_LINES = 14;
// A visible warning cannot be replaced by a message of another level for this long; the newest
// such message waits instead.
constexpr auto WARNING_HOLD = 2500ms;
// Activity messages that follow each other within this time may not shrink the toast, so it does
// not jump in size during a quick series.
constexpr auto BURST = 1000ms;
constexpr auto ERROR_BEEP_GAP = 1500ms;
// The corner radii the style sheet gives the three cards.
constexpr int NOTIFICATION_RADIUS = 10;
constexpr int ACTIVITY_RADIUS = 10;
constexpr int ERROR_RADIUS = 12;

const QString ACTIVITY_NOTE = QStringLiteral("(shortened \u2014 the log has all of it)");
const QString ERROR_NOTE = QStringLiteral("(shortened \u2014 Copy or Show log has all of it)");

// The hold, burst and beep intervals are measured on the platform clock, while the QTimer objects
// run on Qt's own time.
Clock::time_point now() { return platform::clock().steady_now(); }

// Returns a reference to the stored pointer, so set_alert_sound can assign through it. The
// function-local static is initialised on first use, independent of the start-up order of other
// files.
AlertSound*& alert_override() {
  static AlertSound* sound = nullptr;
  return sound;
}

PathOpener& path_opener() {
  static PathOpener opener;
  return opener;
}

// Saved files open only through the desktop's opener (argument vector, no
// shell), never as a URL taken from the toast's markup.
void open_file(const QString& path) {
  if (const PathOpener& opener = path_opener())
    opener(path);
  else
    open_path(path);
}

QPushButton* ghost_button(const QString& text) {
  auto* button = new QPushButton(text);
  button->setProperty("role", QStringLiteral("ghost"));
  // Without a focus policy, a click on the toast does not take the keyboard focus from the widget
  // the user is typing in.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The width limit of a notification or activity text: `widest` (scaled),
// no wider than the anchor leaves beside the chrome, at least the narrow
// bound, at most what the work area holds.
int text_limit(int widest, double scale, int chrome, const QRect& anchor, const QRect& work) {
  // The order of the bounds decides which one wins: the narrow bound may exceed what the anchor
  // leaves, the work area overrides both, and 40 overrides everything. With a limit of 200 so far,
  // a work area 220 wide and 26 of chrome, the result is 194; a work area 60 wide would leave 34,
  // so 40 is returned.
  int limit = std::min(widest, anchor.width() - 2 * detail::TOAST_SIDE - chrome);
  limit = std::max(limit, std::min(detail::scaled(ACTIVITY_TEXT_MIN, scale), widest));
  limit = std::min(limit, work.width() - chrome);
  return std::max(limit, 40);
}

// Button handlers call this from Qt's signal delivery, which exceptions must not cross. An empty
// action is skipped, since calling an empty std::function throws.
void run_guarded(const std::function<void()>& action) noexcept {
  if (!action) return;
  try {
    action();
  } catch (...) {
    // Whatever the toast's action threw: the failure is its caller's to
    // report, and the toast goes on closing.
  }
}

}  // namespace

// -------------------------------------------------------- notification toasts

namespace detail {

void fit_notification(QDialog* toast, QLabel* body, QWidget* host, const QString& message, bool rich) {
  // Polishing applies the style sheet first; margins and font metrics read before that could
  // differ from those the toast is painted with.
  toast->ensurePolished();
  const auto [anchor, work] = toast_area(host);
  const QMargins m = toast->layout()->contentsMargins();
  const int chrome = m.left() + m.right();
  const double scale = font_scale(toast);
  const int limit = text_limit(scaled(NOTIFICATION_TEXT_MAX, scale), scale, chrome, anchor, work);
  const int room = limit - label_extra(body);
  const QFontMetrics metrics = body->fontMetrics();
  body->setText(rich ? breakable_html(message, metrics, room) : breakable(message, metrics, room));
  // Lifts the bounds that an earlier setFixedWidth leaves on the label, so the new width is not
  // measured against the old one.
  body->setMinimumWidth(0);
  body->setMaximumWidth(QWIDGETSIZE_MAX_);
  // For rich text the width is taken from the visible words, because tags and entities would
  // otherwise count as characters.
  const QString shown = rich ? plain_text(body->text()) : body->text();
  body->setFixedWidth(one_line_width(body, limit, shown));
  fit_toast(toast);
}

}  // namespace detail

QDialog* notification_toast(QWidget* parent, const QString& title, const QString& message,
                            NotificationOptions options) {
  QWidget* host = parent ? parent->window() : nullptr;
  auto* toast = new QDialog(host, Qt::Tool | Qt::FramelessWindowHint);
  toast->setModal(false);
  // Closing deletes the dialog, whether by button, action or timer. The returned pointer is
  // therefore valid only until then, and a caller that keeps it needs a QPointer.
  toast->setAttribute(Qt::WA_DeleteOnClose, true);
  toast->setObjectName(QStringLiteral("notificationToast"));
  detail::round_corners(toast, NOTIFICATION_RADIUS);

  auto* box = new QVBoxLayout(toast);
  box->setContentsMargins(14, 11, 12, 10);
  box->setSpacing(5);
  auto* heading = plain_label(new QLabel(title));
  heading->setObjectName(QStringLiteral("notificationToastTitle"));
  box->addWidget(heading);
  auto* body = new QLabel;
  body->setObjectName(QStringLiteral("notificationToastBody"));
  body->setTextFormat(options.rich ? Qt::RichText : Qt::PlainText);
  body->setWordWrap(true);
  // The copy menu holds its own copy of the whole message, because fit_notification puts a version
  // prepared for line breaking into the label.
  const QString full = options.rich ? detail::plain_text(message) : message;
  detail::clean_copy_menu(body, [full] { return full; });
  box->addWidget(body);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  // A button needs both a text and a callable action; with just one of them it is left out.
  if (!options.action_text.isEmpty() && options.action) {
    QPushButton* act = ghost_button(options.action_text);
    QObject::connect(act, &QPushButton::clicked, toast, [toast, action = options.action] {
      run_guarded(action);
      toast->close();
    });
    buttons->addWidget(act);
  }
  QPushButton* dismiss = ghost_button(QStringLiteral("\u00d7"));
  dismiss->setToolTip(QStringLiteral("Dismiss"));
  QObject::connect(dismiss, &QPushButton::clicked, toast, &QDialog::close);
  buttons->addWidget(dismiss);
  box->addLayout(buttons);

  ToastSlots* toast_slots = ToastSlots::of(host);
  if (toast_slots) {
    auto& list = toast_slots->toasts;
    // Drops deleted and hidden toasts from the list before the new one joins, so they are not
    // counted among the visible ones.
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<QWidget>& t) { return !t || t->isHidden(); }),
               list.end());
    detail::fit_notification(toast, body, host, message, options.rich);
  } else {
    // Without slots there is no window to fit or arrange against, so the raw message and Qt's own
    // size hint are used.
    body->setText(message);
    toast->adjustSize();
  }
  if (toast_slots) {
    toast_slots->toasts.append(toast);
    QPointer<ToastSlots> guard(toast_slots);
    // The toast leaves the list as soon as it finishes, ahead of its deferred deletion. The
    // handler uses the pointer just for comparison, and the connection ends if the slots object
    // goes first.
    QObject::connect(toast, &QDialog::finished, toast_slots, [guard, toast] {
      if (guard) guard->toasts.removeAll(toast);
    });
    detail::arrange_toasts(host, toast);
  }
  toast->show();
  // The timer is a child of the toast, so closing the toast early also removes the timer.
  auto* timer = new QTimer(toast);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, toast, &QDialog::close);
  timer->start(options.duration_ms);
  return toast;
}

void saved_toast(QWidget* parent, const QString& path, const QString& what) {
  QString name = QFileInfo(path).fileName();
  // A path that ends in a slash has no file name: "/tmp/out/" gives an empty one, and the whole
  // path is shown instead.
  if (name.isEmpty()) name = path;
  // File names may contain markup characters, so both parts are escaped: "a<b" becomes "a&lt;b".
  // The link target is a constant; the handler below ignores it and opens the captured path.
  const QString markup =
      QStringLiteral("<a href=\"open\">%1</a><br><span>%2</span>").arg(name.toHtmlEscaped(), path.toHtmlEscaped());
  NotificationOptions options;
  options.action_text = QStringLiteral("Open");
  options.action = [path] { open_file(path); };
  options.rich = true;
  QDialog* toast = notification_toast(parent, QStringLiteral("Saved ") + what, markup, options);
  // Finds the label by the object name notification_toast gives it; the two must stay the same or
  // the link does nothing.
  if (auto* body = toast->findChild<QLabel*>(QStringLiteral("notificationToastBody"))) {
    body->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // QLabel emits linkActivated only while it does not open links itself, so this must stay false
    // for open_file to be reached.
    body->setOpenExternalLinks(false);
    QObject::connect(body, &QLabel::linkActivated, body, [path](const QString&) { open_file(path); });
  }
}

// ------------------------------------------------------------ activity toast

ActivityToast::ActivityToast(QWidget* host)
    : ToastWindow(host, QStringLiteral("activityToast")),
      row_(new QHBoxLayout(this)),
      mark_(detail::mark(QStringLiteral("info"), QStringLiteral("accent"), 18)),
      text_(new QLabel),
      action_(ghost_button(QString())),
      close_(ghost_button(QString())),
      hold_(new QTimer(this)) {
  detail::round_corners(this, ACTIVITY_RADIUS);
  row_->setContentsMargins(12, 9, 8, 9);
  row_->setSpacing(8);
  mark_->setObjectName(QStringLiteral("toastMark"));
  text_->setObjectName(QStringLiteral("activityToastText"));
  plain_label(text_);
  text_->setWordWrap(true);
  action_->hide();
  close_->setIcon(icon(QStringLiteral("x")));
  close_->setToolTip(QStringLiteral("Dismiss"));
  row_->addWidget(mark_);
  row_->addWidget(text_);
  row_->addWidget(action_);
  row_->addWidget(close_);
  // The handler reads on_action at the moment of the click, so this one connection serves every
  // later message.
  connect(action_, &QPushButton::clicked, this, [this] { run_guarded(on_action); });
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);
  hold_->setSingleShot(true);
  // A coarse timer may fire some percent early. show_message would then still find the warning
  // within its hold and park the message again.
  hold_->setTimerType(Qt::PreciseTimer);
  connect(hold_, &QTimer::timeout, this, &ActivityToast::show_held);
}

std::optional<QString> ActivityToast::pending_message() const {
  if (!pending_) return std::nullopt;
  return pending_->message;
}

// Forgets a waiting message only if its text matches, and stops the hold timer with it, so a newer
// waiting message is left alone.
void ActivityToast::drop_pending(const QString& message) {
  if (!pending_ || pending_->message != message) return;
  pending_.reset();
  hold_->stop();
}

ActivityToast* ActivityToast::show_message(const QString& message, ActivityOptions options) {
  const Clock::time_point t = now();
  const bool visible = !isHidden();
  const bool warning = options.level == QLatin1String("warning");

  // A warning shown at 0 ms makes an info message at 1000 ms wait for the remaining 1500 ms.
  // Another at 1800 ms replaces the waiting one, but the timer keeps running and still fires at
  // 2500 ms. A new warning skips this branch and appears at once.
  if (visible && !warning && level_ == QStringLiteral("warning") && t - shown_at_ < WARNING_HOLD) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(WARNING_HOLD - (t - shown_at_));
    pending_ = Pending{message, std::move(options)};
    // The cast cuts fractions, so less than a millisecond left would give 0; the timer gets at
    // least 1.
    if (!hold_->isActive()) hold_->start(std::max<int>(1, static_cast<int>(left.count())));
    return this;
  }
  // Whatever is shown from here on is newer than a waiting message, which must not come up later
  // and cover it.
  hold_->stop();
  pending_.reset();

  // Replaced even when the toast looks unchanged, because two std::function objects cannot be
  // compared and the new action may act on something else.
  on_action = options.action;
  const bool with_action = !options.action_text.isEmpty() && static_cast<bool>(options.action);
  // The last term holds when the button's visibility already matches with_action. A repeated
  // message then skips the new layout, so the toast keeps its size and place and just has its time
  // extended.
  const bool unchanged = visible && message == this->message && level_ == options.level &&
                         action_->text() == options.action_text && action_->isHidden() != with_action;
  // Kept because the member is overwritten below, while the test for a new warning still needs the
  // old text.
  const QString previous = this->message;
  if (!unchanged) {
    if (options.level == QLatin1String("ok"))
      detail::set_mark(mark_, QStringLiteral("check"), QStringLiteral("ok"), 18);
    else if (warning)
      detail::set_mark(mark_, QStringLiteral("alert"), QStringLiteral("warn"), 18);
    else
      detail::set_mark(mark_, QStringLiteral("info"), QStringLiteral("accent"), 18);
    this->message = message;
    action_->setText(options.action_text);
    action_->setVisible(with_action);
    const bool burst = visible && updated_at_ && t - *updated_at_ < BURST;
    fit(message, burst ? std::optional<QSize>(size()) : std::nullopt);
    detail::arrange_toasts(parentWidget(), this);
  }
  // The hold restarts for a new level, a reappearing toast or a different warning text, but not
  // for a repeated warning. A warning at 0 ms repeated at 2000 ms still gives way to an info
  // message at 2600 ms.
  if (level_ != options.level || !visible || (warning && message != previous)) shown_at_ = t;
  level_ = options.level;
  updated_at_ = t;
  show();
  raise();
  // A missing, zero or negative duration falls back to 8 seconds for a warning and 4 seconds for
  // other levels.
  const int ms = options.duration_ms && *options.duration_ms > 0 ? *options.duration_ms : (warning ? 8000 : 4000);
  timer()->start(ms);
  return this;
}

void ActivityToast::show_held() {
  // The waiting entry is moved out first: show_message resets pending_, which would destroy the
  // very text it was passed by reference.
  std::optional<Pending> held = std::exchange(pending_, std::nullopt);
  QWidget* host = parentWidget();
  if (held && host) activity_toast(host, held->message, std::move(held->options));
}

void ActivityToast::fit(const QString& message, std::optional<QSize> keep) {
  ensurePolished();
  layout()->invalidate();
  const auto [anchor, work] = detail::toast_area(parentWidget());
  const int chrome = detail::row_chrome(row_, text_);
  const double scale = detail::font_scale(this);
  const int limit = text_limit(detail::scaled(ACTIVITY_TEXT_MAX, scale), scale, chrome, anchor, work);
  const int room = limit - detail::label_extra(text_);
  const QFontMetrics metrics = text_->fontMetrics();
  // At most eight lines, fewer on a low screen, and never less than one. With a work area 140 high
  // and a line spacing of 20, (140 - 40) / 20 gives 5 lines.
  const int lines = std::max(1, std::min(ACTIVITY_LINES, (work.height() - 40) / std::max(1, metrics.lineSpacing())));
  const QString text =
      detail::shortened(detail::breakable(message, metrics, room), metrics, room, lines, ACTIVITY_NOTE);
  text_->setText(text);
  text_->setMinimumWidth(0);
  text_->setMaximumWidth(detail::QWIDGETSIZE_MAX_);
  int width = detail::one_line_width(text_, limit);
  int min_height = 0;
  // During a burst the toast may grow but not shrink. An old width of 400 with 100 of chrome keeps
  // the text at 300 even if the new text needs 180, though never beyond the limit.
  if (keep) {
    width = std::max(width, std::min(keep->width() - chrome, limit));
    min_height = keep->height();
  }
  text_->setFixedWidth(width);
  detail::fit_toast(this, chrome + width, min_height);
}

// The toast is created on the first message and then reused, so a new text replaces the old one
// instead of stacking. Without a parent nothing is shown and the result is nullptr.
ActivityToast* activity_toast(QWidget* parent, const QString& message, ActivityOptions options) {
  if (!parent) return nullptr;
  QWidget* host = parent->window();
  ToastSlots* toast_slots = ToastSlots::of(host);
  if (!toast_slots->activity) toast_slots->activity = new ActivityToast(host);
  return toast_slots->activity->show_message(message, std::move(options));
}

// --------------------------------------------------------------- error toast

ErrorToast::ErrorToast(QWidget* host)
    : ToastWindow(host, QStringLiteral("errorToast")),
      box_(new QVBoxLayout(this)),
      title_(new QLabel),
      text_(new QLabel),
      copy_(new QPushButton(QStringLiteral("Copy"))),
      dismiss_(new QPushButton(QStringLiteral("Dismiss"))),
      action_(new QPushButton) {
  detail::round_corners(this, ERROR_RADIUS);
  box_->setContentsMargins(18, 14, 14, 12);
  box_->setSpacing(6);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(detail::mark(QStringLiteral("alert"), QStringLiteral("on-danger"), 22));
  title_->setObjectName(QStringLiteral("errorToastTitle"));
  plain_label(title_);
  head->addWidget(title_, 1);
  copy_->setToolTip(QStringLiteral("Copy the error message"));
  for (QPushButton* b : {copy_, dismiss_, action_}) b->setFocusPolicy(Qt::NoFocus);
  head->addWidget(copy_);
  head->addWidget(dismiss_);
  box_->addLayout(head);
  text_->setObjectName(QStringLiteral("errorToastText"));
  plain_label(text_);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Reads the member when the copy is made, so it yields the complete current message, even where
  // the label shows a shortened one.
  detail::clean_copy_menu(text_, [this] { return message; });
  box_->addWidget(text_);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  foot->addWidget(action_);
  action_->hide();
  box_->addLayout(foot);
  connect(copy_, &QPushButton::clicked, this, [this] { detail::copy_text(message); });
  connect(dismiss_, &QPushButton::clicked, this, &QWidget::hide);
  connect(action_, &QPushButton::clicked, this, [this] { run_guarded(on_action); });
}

// Sizes the toast for the member `message`, which must be set beforehand, and returns the number
// of attempts. Wrapping makes the height hard to predict, so it sets the text, measures, and cuts
// lines until the toast fits the work area, one line is left, or four attempts are used.
int ErrorToast::fit_message(int width, const QRect& work) {
  const int text_width =
      width - (box_->contentsMargins().left() + box_->contentsMargins().right()) - detail::label_extra(text_);
  const QFontMetrics metrics = text_->fontMetrics();
  const QString text = detail::breakable(message, metrics, text_width);
  int limit = ERROR_LINES;
  int attempts = 0;
  while (attempts < 4) {
    ++attempts;
    text_->setText(detail::shortened(text, metrics, text_width, limit, ERROR_NOTE));
    detail::fit_toast(this, width);
    if (height() <= work.height() || limit == 1) break;
    const int excess = height() - work.height();
    const int spacing = std::max(1, metrics.lineSpacing());
    // Rounds the excess up to whole lines. A toast 50 too high with a line spacing of 20 loses (50
    // + 19) / 20 = 3 lines, so 14 becomes 11.
    limit = std::max(1, limit - (excess + spacing - 1) / spacing);
  }
  return attempts;
}

ErrorToast* ErrorToast::show_error(const QString& message, ErrorOptions options) {
  // Must be read before show(), as it decides both whether the count starts over and whether the
  // sound plays.
  const bool appeared = isHidden();
  count_ = appeared ? 1 : count_ + 1;
  // Errors that arrive while the toast is visible share it: the newest text replaces the old, and
  // a second one turns the title "Failed" into "Failed (2)".
  title_->setText(count_ > 1 ? QStringLiteral("%1 (%2)").arg(options.title, QString::number(count_)) : options.title);
  this->message = message;
  on_action = options.action;
  action_->setText(options.action_text);
  action_->setVisible(!options.action_text.isEmpty() && static_cast<bool>(options.action));

  QWidget* host = parentWidget();
  const auto [anchor, work] = detail::toast_area(host);
  const double scale = detail::font_scale(this);
  // With bounds of 420 and 680, an anchor 800 wide gives 640, and one 500 wide gives 420.
  int width = std::min(detail::scaled(ERROR_WIDTH_MAX, scale),
                       std::max(detail::scaled(ERROR_WIDTH_MIN, scale), anchor.width() - 160));
  // Keeps the toast inside the anchor, but not narrower than its title row and buttons need. The
  // title and action are set above because this minimum depends on them; the work area has the
  // last word.
  width = std::min(width, std::max(anchor.width() - 2 * detail::TOAST_SIDE, minimumSizeHint().width()));
  width = std::min(width, work.width());
  fit_message(width, work);

  detail::arrange_toasts(host, this);
  show();
  raise();
  timer()->start(options.duration_ms);
  // Further errors in a toast that is already visible stay silent.
  if (appeared) detail::error_beep();
  return this;
}

ErrorToast* error_toast(QWidget* parent, const QString& message, ErrorOptions options) {
  if (!parent) return nullptr;
  QWidget* host = parent->window();
  ToastSlots* toast_slots = ToastSlots::of(host);
  if (!toast_slots->error) toast_slots->error = new ErrorToast(host);
  return toast_slots->error->show_error(message, std::move(options));
}

// ------------------------------------------------------------- alert sound

namespace detail {

void error_beep() {
  static std::optional<Clock::time_point> last;
  const Clock::time_point t = now();
  // A skipped sound does not move `last`, so a steady series of errors still beeps now and then:
  // of errors at 0, 1000 and 1600 ms, the first and third sound. The interval is shared by all
  // windows.
  if (last && t - *last < ERROR_BEEP_GAP) return;
  last = t;
  play_error_sound();
}

void play_error_sound() noexcept {
  try {
    // A set override replaces both other sounds; Qt's beep is used only when the platform reports
    // that it could not play its own.
    if (AlertSound* sound = alert_override())
      sound->play();
    else if (!platform::system_alert_sound())
      QApplication::beep();
  } catch (...) {
    // A sound that cannot be played (no device, a failing override) only
    // loses the sound.
  }
}

}  // namespace detail

// The pointer is stored without ownership, so the object must live until another one is set.
// nullptr brings back the system sound.
void set_alert_sound(AlertSound* sound) { alert_override() = sound; }

// An empty opener brings back open_path.
void set_path_opener(PathOpener opener) { path_opener() = std::move(opener); }

// ------------------------------------------------------------- status lines

void withdraw_toast(QWidget* parent, const QString& line) {
  // Parses the line as it was parsed for showing, so the texts compare equal only if the toast got
  // its text from toast_for_line too.
  if (!parent) return;
  QWidget* host = parent->window();
  const std::optional<ToastLine> shown = toast_for_line(line);
  if (!host || !shown) return;
  ToastSlots* toast_slots = ToastSlots::of(host, false);
  if (!toast_slots) return;
  if (shown->kind == ToastLine::Kind::error) {
    // Only a toast that holds this error alone steps back: one that counts
    // further errors still tells of them.
    ErrorToast* toast = toast_slots->error.data();
    if (toast && !toast->isHidden() && toast->count() == 1 && toast->message == shown->text) {
      toast->timer()->stop();
      toast->hide();
    }
    return;
  }
  ActivityToast* toast = toast_slots->activity.data();
  if (!toast) return;
  // The message may still be waiting behind a warning; it is dropped there too, or it would appear
  // after being withdrawn.
  toast->drop_pending(shown->text);
  if (!toast->isHidden() && toast->message == shown->text) {
    toast->timer()->stop();
    toast->hide();
  }
}

void withdraw_activity(QWidget* parent, const QString& line) {
  withdraw_toast(parent, line);
  if (!parent) return;
  QWidget* host = parent->window();
  const std::optional<ToastLine> shown = toast_for_line(line);
  if (!host || !shown) return;
  // The status bar is compared with the first line alone: for "Copying\n3 files" it is cleared if
  // it shows "Copying". A different, newer status text stays.
  const QString first = shown->text.section(QLatin1Char('\n'), 0, 0);
  if (auto* bar = host->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
      bar && bar->currentMessage() == first)
    bar->clearMessage();
}

// Turns a log line into a toast, or nothing if the line is not worth one. "[WARN] Disk low" gives
// the text "Disk low", level "warning" and show_log set. Tags match in any letter case, and a line
// without a known tag counts as INFO.
std::optional<ToastLine> toast_for_line(const QString& line) {
  static const QRegularExpression tagged(
      QStringLiteral(
          "^\\s*\\[(DEBUG|INFO|OK|SUCCESS|WARNING|WARN|STDERR|ERROR|CRITICAL|FATAL|CANCELLED|CANCELED)\\]\\s*"),
      QRegularExpression::CaseInsensitiveOption);
  QString tag = QStringLiteral("INFO");
  QString text = line;
  const QRegularExpressionMatch m = tagged.match(line);
  if (m.hasMatch()) {
    tag = m.captured(1).toUpper();
    text = line.mid(m.capturedEnd());
  }
  text = text.trimmed();
  // Tested after the tag is removed, so "[INFO] $ ls" is dropped just like "$ ls".
  if (tag == QLatin1String("DEBUG") || text.isEmpty() || text.startsWith(QLatin1String("$ ")) ||
      text.startsWith(QLatin1String("-> ")))
    return std::nullopt;
  ToastLine out;
  // The toast and the status line say what went wrong; the workers' error
  // type names stay in the log, which has the whole line.
  text = without_error_types(text);
  out.text = text;
  if (tag == QLatin1String("ERROR") || tag == QLatin1String("CRITICAL") || tag == QLatin1String("FATAL")) {
    out.kind = ToastLine::Kind::error;
    out.show_log = true;
  } else if (tag == QLatin1String("WARNING") || tag == QLatin1String("WARN") || tag == QLatin1String("STDERR")) {
    out.level = QStringLiteral("warning");
    out.show_log = true;
  } else if (tag == QLatin1String("OK") || tag == QLatin1String("SUCCESS")) {
    out.level = QStringLiteral("ok");
  } else {
    // INFO and the cancelled tags end here. As the tag itself is gone from the text, "[CANCELED]
    // Copy" is shown as "Cancelled: Copy".
    out.level = QStringLiteral("info");
    if (tag == QLatin1String("CANCELLED") || tag == QLatin1String("CANCELED"))
      out.text = QStringLiteral("Cancelled: ") + text;
  }
  return out;
}

}  // namespace velmora::gui
