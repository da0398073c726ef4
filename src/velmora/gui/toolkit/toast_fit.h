#pragma once
// The machinery every toast shares: the focus-less toast window, invisible
// break points inside words too wide for the room, shortening of text that
// would be too tall, one-line label widths, sizing a toast in one step, and
// placing a window's toasts so that they stay inside the screen's work area,
// never cover each other and never cover the control in use. Logical
// pixels; UI thread only.
//
// Names in `detail` are the toasts' own helpers; they are declared here so
// that the widget tests and the fitting benchmark can reach them.
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QBoxLayout;
class QFontMetrics;
class QLabel;
class QTimer;
class QToolButton;

namespace velmora::gui {

// A frameless tool window that never takes keyboard focus and is shown
// without activating, so a toast never steals the keys from a terminal or
// the device screen. Its timer hides it (it is kept for reuse).
class ToastWindow : public QFrame {
  Q_OBJECT
 public:
  ToastWindow(QWidget* host, const QString& object_name);

  QTimer* timer() const { return timer_; }
  // The action button's callable, or empty.
  std::function<void()> on_action;
  // The full text last shown, without break points.
  QString message;

 private:
  QTimer* timer_;
};

class ActivityToast;
class ErrorToast;

// The toasts a host window (the top-level window that raised them) carries:
// its notification toasts (oldest first), its activity toast and its error
// toast. Created on first use as a child of the host.
class ToastSlots : public QObject {
  Q_OBJECT
 public:
  explicit ToastSlots(QWidget* host);
  // The host's slots; nullptr without a host unless `create`.
  static ToastSlots* of(QWidget* host, bool create = true);

  QList<QPointer<QWidget>> toasts;
  QPointer<ActivityToast> activity;
  QPointer<ErrorToast> error;
};

namespace detail {

inline constexpr int TOAST_SIDE = 18;
inline constexpr int ACTIVITY_BOTTOM = 40;
inline constexpr int ERROR_BOTTOM = 44;
inline constexpr int TOAST_GAP = 8;
inline constexpr int SCREEN_MARGIN = 8;
inline constexpr char16_t ZWSP = u'\u200b';
inline constexpr int BREAK_RUN = 12;
inline constexpr int QWIDGETSIZE_MAX_ = 16777215;

// A decorative icon: a tool button that shows the named glyph, ignores the
// mouse and never takes focus.
QToolButton* mark(const QString& name, const QString& tone, int size);
// Sets the glyph of a mark made by mark().
void set_mark(QToolButton* mark, const QString& name, const QString& tone, int size);
void copy_text(const QString& text);
QString strip_breaks(const QString& text);
// Whether an invisible break may stand between two code points.
bool may_break(char32_t before, char32_t after);
// Code-point indices inside `word` before which a break may stand.
QList<int> break_points(const QString& word);
// `text` with break points in every word wider than `width`.
QString breakable(const QString& text, const QFontMetrics& metrics, int width);
// The same for the text between the tags of rich-text markup.
QString breakable_html(const QString& markup, const QFontMetrics& metrics, int width);
// What a rich-text label shows of `markup`, with line feeds between
// paragraphs and at every explicit break.
QString plain_text(const QString& markup);
// The label's right-click menu: "Copy" (the selection, else `full_text()`,
// without break points) and "Select All".
void clean_copy_menu(QLabel* label, std::function<QString()> full_text);
// `text` cut to at most `line_limit` wrapped lines at `width`, ending "…", a
// line feed and `note`; the text itself when it fits.
QString shortened(const QString& text, const QFontMetrics& metrics, int width, int line_limit, const QString& note);
double font_scale(const QWidget* widget);
int label_extra(const QLabel* label);
int widest_run(const QFontMetrics& metrics, const QString& text);
int one_line_width(QLabel* label, int limit, const std::optional<QString>& shown = std::nullopt);
int row_chrome(QBoxLayout* row, QWidget* skip);
void fit_toast(QWidget* toast, std::optional<int> width = std::nullopt, int min_height = 0);
// (anchor, work), both in global coordinates.
std::pair<QRect, QRect> toast_area(QWidget* host);
QPoint clamped(int x, int y, const QWidget* toast, const QRect& work);
void place(QWidget* toast, int x, int y);
// The global rectangle of the control in use in `host` (the focus widget,
// when it is a control no taller than a quarter of the anchor), which the
// toasts keep clear of; nothing otherwise.
std::optional<QRect> control_in_use(QWidget* host, const QRect& anchor);
// The global rectangles of the controls `host` shows that the toasts keep
// clear of where they can: every button, field and box on screen (a part of
// it in view), each no taller than a quarter of the anchor.
QList<QRect> controls_on_show(QWidget* host, const QRect& anchor);
void arrange_toasts(QWidget* host, QWidget* about_to_show = nullptr);
// Pixels stated for 96 dots per inch, scaled and rounded half to even.
int scaled(double pixels, double scale);
// Cuts a toast's window to its card, a rectangle whose corners have the
// style sheet's `radius`, now and at every change of its size: a frameless
// window is square, and its corners outside the card would show.
void round_corners(QWidget* window, int radius);

}  // namespace detail
}  // namespace velmora::gui
