/*
 * Fits toasts to their text and places them over their host window. Long words get zero-width
 * break chances, text that is still too tall is cut back behind an ellipsis and a note, and
 * fit_toast() then fixes the window at the size its layout asks for. arrange_toasts() reads the
 * toasts of a host from its ToastSlots, puts the error toast down first and stacks the others in a
 * column on the right, moving each one up off visible controls where there is room. Toasts must
 * have their final size before they are arranged, because placement works from their current width
 * and height.
 */
#include "velmora/gui/toolkit/toast_fit.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <vector>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/toast.h"

namespace velmora::gui {

// The host is the Qt parent, so a toast dies with its window at the latest. Qt::Tool makes it a
// window of its own, which is why window() of a button inside a toast is the toast and not the
// host. The flags and attributes together let it appear without taking the keyboard from what the
// user is typing in. The timer only hides the toast; it does not delete it.
ToastWindow::ToastWindow(QWidget* host, const QString& object_name)
    : QFrame(host, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), timer_(new QTimer(this)) {
  setObjectName(object_name);
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  setAttribute(Qt::WA_StyledBackground, true);
  setFocusPolicy(Qt::NoFocus);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &QWidget::hide);
}

ToastSlots::ToastSlots(QWidget* host) : QObject(host) { setObjectName(QStringLiteral("velmoraToastSlots")); }

// Keeps one ToastSlots per host by looking among its direct children before making one. With
// `create` false a host that never had a toast yields nullptr, as does a null host.
ToastSlots* ToastSlots::of(QWidget* host, bool create) {
  if (!host) return nullptr;
  if (auto* toast_slots = host->findChild<ToastSlots*>(QString(), Qt::FindDirectChildrenOnly)) return toast_slots;
  return create ? new ToastSlots(host) : nullptr;
}

namespace detail {
namespace {

// Height of the measuring rectangle, large enough that only the width constrains the wrapping.
constexpr int UNBOUNDED = 16777216;
const QString BREAK_AFTER = QStringLiteral("\\/_.-:=&?,;|+");

bool is_joiner(char32_t c) { return c == 0x200C || c == 0x200D; }
bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// Code-point starts: offsets[k] is where code point k begins in UTF-16
// units; offsets.back() is the text's length.
std::vector<int> code_point_offsets(const QString& text) {
  // Splits in the same way as QString::toUcs4(), a lone surrogate counting as one code point, so
  // an index into one result is valid in the other. The extra last entry lets offsets[k + 1] or a
  // cut at the very end be read without a special case.
  std::vector<int> offsets;
  offsets.reserve(static_cast<std::size_t>(text.size()) + 1);
  const int n = text.size();
  for (int i = 0; i < n;) {
    offsets.push_back(i);
    i += (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
  }
  offsets.push_back(n);
  return offsets;
}

// Height in pixels of `text` word-wrapped at `width`. Widths below 1 are measured as 1.
int wrapped_height(const QFontMetrics& metrics, int width, const QString& text) {
  return metrics.boundingRect(QRect(0, 0, std::max(1, width), UNBOUNDED), Qt::AlignLeft | Qt::TextWordWrap, text)
      .height();
}

// The breakable form of one word already known to be too wide.
QString break_word(const QString& word) {
  // Walks the allowed break points and takes one after a punctuation mark, or once BREAK_RUN code
  // points have gone by since the last break taken. For example "a/b.c" becomes "a/", "b." and "c"
  // with a ZWSP between the pieces.
  const QVector<uint> cps = word.toUcs4();
  const std::vector<int> offsets = code_point_offsets(word);
  QString out;
  out.reserve(word.size() + word.size() / 4 + 4);
  int last = 0;
  for (int point : break_points(word)) {
    const uint before = cps[point - 1];
    // The test for ASCII comes before the cast to 16 bits, which would otherwise turn U+1002F into
    // "/" (0x2F).
    const bool after_mark = before < 0x80 && BREAK_AFTER.contains(QChar(static_cast<char16_t>(before)));
    if (after_mark || point - last >= BREAK_RUN) {
      out += word.midRef(offsets[last], offsets[point] - offsets[last]);
      out += QChar(ZWSP);
      last = point;
    }
  }
  out += word.midRef(offsets[last]);
  return out;
}

// Decodes numeric entities and the six names below in a single pass, so "&amp;lt;" gives the text
// "&lt;" and not "<".
QString html_unescape(const QString& text) {
  if (!text.contains(u'&')) return text;
  static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]*);"));
  QString out;
  int from = 0;
  auto it = entity.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += text.midRef(from, m.capturedStart() - from);
    const QString name = m.captured(1);
    QString decoded;
    if (name.startsWith(u'#')) {
      bool ok = false;
      const uint code = (name.size() > 1 && (name[1] == u'x' || name[1] == u'X')) ? name.mid(2).toUInt(&ok, 16)
                                                                                  : name.mid(1).toUInt(&ok, 10);
      // Zero, a number above U+10FFFF or one too large for uint leaves `decoded` null, so the
      // entity is kept as written.
      if (ok && code > 0 && code <= 0x10FFFF) {
        const char32_t c = code;
        decoded = QString::fromUcs4(&c, 1);
      }
    } else if (name == QLatin1String("amp")) {
      decoded = QStringLiteral("&");
    } else if (name == QLatin1String("lt")) {
      decoded = QStringLiteral("<");
    } else if (name == QLatin1String("gt")) {
      decoded = QStringLiteral(">");
    } else if (name == QLatin1String("quot")) {
      decoded = QStringLiteral("\"");
    } else if (name == QLatin1String("apos")) {
      decoded = QStringLiteral("'");
    } else if (name == QLatin1String("nbsp")) {
      decoded = QString(QChar(0xA0));
    }
    out += decoded.isNull() ? m.captured(0) : decoded;  // unknown entities stay as written
    from = m.capturedEnd();
  }
  out += text.midRef(from);
  return out;
}

// Quotes are left alone, since breakable_html() puts the result between tags and not into
// attribute values.
QString html_escape_text(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c == u'&')
      out += QLatin1String("&amp;");
    else if (c == u'<')
      out += QLatin1String("&lt;");
    else if (c == u'>')
      out += QLatin1String("&gt;");
    else
      out += c;
  }
  return out;
}

// Decides as QLabel itself does: under Qt::AutoText the content determines whether it is shown as
// markup.
bool shows_rich_text(const QLabel* label) {
  return label->textFormat() == Qt::RichText ||
         (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Halves rounding down for negative values too: -3 gives -2, where plain division gives -1. This
// keeps centring consistent when the error toast is wider than its anchor.
int floor_half(int value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

}  // namespace

// An icon shown through a tool button that takes neither mouse nor focus. The mouse attribute also
// makes controls_on_show() pass over it. It has no parent yet, so the caller must put it into a
// layout or parent it.
QToolButton* mark(const QString& name, const QString& tone, int size) {
  auto* button = new QToolButton;
  button->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoRaise(true);
  set_mark(button, name, tone, size);
  return button;
}

void set_mark(QToolButton* mark, const QString& name, const QString& tone, int size) {
  mark->setIcon(icon(name, tone));
  mark->setIconSize(QSize(size, size));
  mark->setProperty("glyph", name);
  mark->setProperty("glyphTone", tone);
}

void copy_text(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

// Undoes breakable() for copying. Any ZWSP that was in the original text goes as well.
QString strip_breaks(const QString& text) {
  QString out = text;
  out.remove(QChar(ZWSP));
  return out;
}

// Says whether a line may be split between two neighbouring code points without tearing a visible
// character. break_points() applies it on top of Qt's grapheme boundaries, and shortened() uses it
// to choose a cut.
bool may_break(char32_t before, char32_t after) {
  if (is_joiner(before) || is_joiner(after)) return false;
  switch (QChar::category(static_cast<uint>(after))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
      return false;
    default:
      break;
  }
  if (QChar::combiningClass(static_cast<uint>(before)) == 9) return false;  // a virama joins a conjunct
  if ((after >= 0xFE00 && after <= 0xFE0F) || (after >= 0xE0100 && after <= 0xE01EF)) return false;
  if (after >= 0x1F3FB && after <= 0x1F3FF) return false;                           // skin tone
  // Any two neighbouring indicators are kept together, so a run of several flags is not split even
  // between flags.
  if (is_regional_indicator(before) && is_regional_indicator(after)) return false;  // one flag
  if (after >= 0x1160 && after <= 0x11FF) return false;  // Hangul medial vowel or final consonant
  return true;
}

// Returns code-point indices, not UTF-16 positions. The finder reports UTF-16 positions, which
// index_of translates; -1 marks the second half of a surrogate pair. For "a", an emoji and "b" the
// offsets are 0, 1, 3, 4, the finder reports 1, 3, 4, and the result is 1 and 2.
QList<int> break_points(const QString& word) {
  const QVector<uint> cps = word.toUcs4();
  const std::vector<int> offsets = code_point_offsets(word);
  std::vector<int> index_of(static_cast<std::size_t>(word.size()) + 1, -1);
  for (std::size_t k = 0; k < offsets.size(); ++k) index_of[static_cast<std::size_t>(offsets[k])] = static_cast<int>(k);
  const int n = cps.size();
  QList<int> points;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
  for (int pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
    if (pos < 0 || pos > word.size()) break;
    const int k = index_of[static_cast<std::size_t>(pos)];
    // Drops the start, the end and positions inside a surrogate pair, so cps[k - 1] and cps[k]
    // below both exist.
    if (k <= 0 || k >= n) continue;
    if (may_break(cps[k - 1], cps[k])) points.append(k);
  }
  return points;
}

// Only words wider than `width` are changed; whitespace is copied through exactly and words that
// fit gain no hidden characters. An unknown width (0 or less) returns the text untouched.
QString breakable(const QString& text, const QFontMetrics& metrics, int width) {
  if (width <= 0 || text.isEmpty()) return text;
  QString out;
  out.reserve(text.size() + 16);
  const int n = text.size();
  int i = 0;
  while (i < n) {
    int j = i;
    while (j < n && text.at(j).isSpace()) ++j;
    out += text.midRef(i, j - i);
    i = j;
    while (j < n && !text.at(j).isSpace()) ++j;
    if (j > i) {
      const QString word = text.mid(i, j - i);
      out += metrics.horizontalAdvance(word) <= width ? word : break_word(word);
    }
    i = j;
  }
  return out;
}

// Tags are copied verbatim, and an unclosed one runs to the end of the markup. Each stretch of
// text between tags is measured on its own, so a word with a tag in its middle counts as two.
QString breakable_html(const QString& markup, const QFontMetrics& metrics, int width) {
  QString out;
  out.reserve(markup.size() + 16);
  const int n = markup.size();
  int i = 0;
  while (i < n) {
    if (markup.at(i) == u'<') {
      int end = markup.indexOf(u'>', i);
      end = end < 0 ? n : end + 1;
      out += markup.midRef(i, end - i);
      i = end;
      continue;
    }
    int end = markup.indexOf(u'<', i);
    if (end < 0) end = n;
    // Unescaping first means the width is that of the characters shown, and no break can land
    // inside an entity such as "&amp;"; escaping again keeps a literal "<" from becoming a tag.
    out += html_escape_text(breakable(html_unescape(markup.mid(i, end - i)), metrics, width));
    i = end;
  }
  return out;
}

// The text as a reader sees it, with line and paragraph separators turned into newlines.
QString plain_text(const QString& markup) {
  QTextDocument document;
  document.setHtml(markup);
  QString text = document.toPlainText();
  text.replace(QChar(0x2028), u'\n');
  text.replace(QChar(0x2029), u'\n');
  return text;
}

// Replaces the label's own context menu, whose Copy would carry the inserted ZWSPs along.
// `full_text` is called only when Copy is chosen with nothing selected, so it can supply the whole
// message behind a shortened label.
void clean_copy_menu(QLabel* label, std::function<QString()> full_text) {
  label->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(
      label, &QWidget::customContextMenuRequested, label, [label, full_text = std::move(full_text)](const QPoint& pos) {
        // Taken when the menu opens, so Copy uses this selection even if the label's changes
        // meanwhile.
        const QString selection = label->selectedText();
        auto* menu = new QMenu(label);
        menu->addAction(QStringLiteral("Copy"), label, [selection, full_text] {
          copy_text(strip_breaks(selection.isEmpty() ? (full_text ? full_text() : QString()) : selection));
        });
        menu->addAction(QStringLiteral("Select All"), label, [label] {
          // setSelection() counts displayed characters, so for rich text the length must leave out
          // the tags.
          const int length = shows_rich_text(label) ? plain_text(label->text()).size() : label->text().size();
          label->setSelection(0, length);
        });
        // popup() returns at once, so the menu has to delete itself. The deferred delete lets the
        // chosen action run after the menu has begun to hide.
        QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(label->mapToGlobal(pos));
      });
}

// Returns `text` unchanged when it fits into `line_limit` lines, else the longest beginning found
// to fit together with an ellipsis and `note`. The limit is the measured height of that many lines
// of "X", which includes the font's line spacing.
QString shortened(const QString& text, const QFontMetrics& metrics, int width, int line_limit, const QString& note) {
  const int room = std::max(1, width);
  QStringList xs;
  for (int i = 0; i < std::max(1, line_limit); ++i) xs << QStringLiteral("X");
  const int limit = wrapped_height(metrics, room, xs.join(u'\n'));
  if (wrapped_height(metrics, room, text) <= limit) return text;

  const QVector<uint> cps = text.toUcs4();
  const std::vector<int> offsets = code_point_offsets(text);
  const int length = cps.size();
  // The note stands on a line of its own and counts towards the limit: with three lines and a
  // one-line note, two remain for the text.
  const QString tail = QStringLiteral("\u2026\n") + note;
  auto candidate = [&](int n) {
    int end = offsets[static_cast<std::size_t>(n)];
    while (end > 0) {
      const QChar c = text.at(end - 1);
      if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == QChar(ZWSP))
        --end;
      else
        break;
    }
    return text.left(end) + tail;
  };
  int low = 0;
  int high = length;
  while (low < high) {
    // Rounding up is what ends the search: with low 4 and high 5 the middle is 5, whereas rounding
    // down would give 4 and leave low unchanged for ever.
    const int middle = (low + high + 1) / 2;
    if (wrapped_height(metrics, room, candidate(middle)) <= limit)
      low = middle;
    else
      high = middle - 1;
  }
  // Steps back from a cut that would split a character. At 0 only the ellipsis and the note
  // remain, and that form is returned without checking that it fits.
  int n = low;
  while (n > 0 && n < length && !may_break(cps[n - 1], cps[n])) --n;
  return candidate(n);
}

// Scale against 96 dpi, never below 1: 144 dpi gives 1.5, 72 dpi gives 1.0.
double font_scale(const QWidget* widget) {
  if (!widget) return 1.0;
  const int dpi = widget->logicalDpiX();
  if (dpi <= 0) return 1.0;
  return std::max(1.0, dpi / 96.0);
}

// Horizontal pixels the label adds around its text. Margins of 2 and 2, margin() 3 and indent 4
// give 2 + 2 + 6 + 4 = 14; a negative indent, QLabel's default, counts as 0.
int label_extra(const QLabel* label) {
  const QMargins m = label->contentsMargins();
  return std::max(0, m.left()) + std::max(0, m.right()) + 2 * std::max(0, label->margin()) +
         std::max(0, label->indent());
}

// Wrapping at one pixel breaks at every chance, so the resulting width is that of the widest piece
// that cannot be broken.
int widest_run(const QFontMetrics& metrics, const QString& text) {
  return metrics.boundingRect(QRect(0, 0, 1, UNBOUNDED), Qt::AlignLeft | Qt::TextWordWrap, text).width();
}

// Finds by bisection the smallest width at which the label is no taller than on a practically
// endless line. If even `limit` needs more lines, `limit` is the answer. `shown` is the displayed
// text for labels whose text() is markup.
int one_line_width(QLabel* label, int limit, const std::optional<QString>& shown) {
  limit = std::max(1, limit);
  const int reference = label->heightForWidth(65536);
  if (label->heightForWidth(limit) > reference) return limit;
  int low = 1;
  int high = limit;
  while (low < high) {
    const int middle = (low + high) / 2;
    if (label->heightForWidth(middle) > reference)
      low = middle + 1;
    else
      high = middle;
  }
  // A single unbreakable word stays one line high however narrow the label, so the height alone
  // would let the search sink to 1 and clip the word.
  const int floor = widest_run(label->fontMetrics(), shown ? *shown : label->text()) + label_extra(label);
  return std::max(low, std::min(floor, limit));
}

// Width the row needs besides `skip`. The skipped item still counts in `shown`, since its spacing
// is needed: margins 10 and 10, items of 20 and 24 beside the skipped one and spacing 8 give 20 +
// 44 + 16 = 80.
int row_chrome(QBoxLayout* row, QWidget* skip) {
  const QMargins m = row->contentsMargins();
  int width = m.left() + m.right();
  int shown = 0;
  for (int i = 0; i < row->count(); ++i) {
    QLayoutItem* item = row->itemAt(i);
    if (!item || item->isEmpty()) continue;
    ++shown;
    if (skip && item->widget() == skip) continue;
    width += item->sizeHint().width();
  }
  if (shown > 1) width += std::max(0, row->spacing()) * (shown - 1);
  return width;
}

// Fixes the toast at `width`, or at the layout's preferred width without one, but never below its
// minimum size hint. The height is worked out from the final width, since wrapped labels grow as
// they narrow.
void fit_toast(QWidget* toast, std::optional<int> width, int min_height) {
  toast->ensurePolished();
  QLayout* layout = toast->layout();
  if (!layout) return;
  // Style and layout must be up to date before measuring; cached hints could still describe the
  // previous message.
  layout->invalidate();
  layout->activate();
  int w = width ? *width : layout->totalSizeHint().width();
  w = std::max(w, toast->minimumSizeHint().width());
  int h = layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->totalSizeHint().height();
  h = std::max({h, toast->minimumSizeHint().height(), min_height});
  const QSize size(w, h);
  if (toast->minimumSize() != size || toast->maximumSize() != size) toast->setFixedSize(size);
}

// Returns the part of the host that lies in the work area, then the work area itself, both in
// global coordinates. The screen is the one the host's window is on, else the one under its
// centre, else the primary.
std::pair<QRect, QRect> toast_area(QWidget* host) {
  const QRect frame(host->mapToGlobal(QPoint(0, 0)), host->size());
  QScreen* screen = nullptr;
  if (QWindow* window = host->windowHandle()) screen = window->screen();
  if (!screen) screen = QGuiApplication::screenAt(frame.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : frame;
  const QRect work = available.adjusted(SCREEN_MARGIN, SCREEN_MARGIN, -SCREEN_MARGIN, -SCREEN_MARGIN);
  QRect anchor = frame.intersected(work);
  // A host wholly outside the work area anchors its toasts to the work area instead, so they stay
  // visible.
  if (anchor.isEmpty()) anchor = work;
  return {anchor, work};
}

// The lower bound is applied last, so a toast larger than the work area keeps its top left corner
// in view and overflows to the right or bottom.
QPoint clamped(int x, int y, const QWidget* toast, const QRect& work) {
  x = std::max(work.left(), std::min(x, work.left() + work.width() - toast->width()));
  y = std::max(work.top(), std::min(y, work.top() + work.height() - toast->height()));
  return {x, y};
}

void place(QWidget* toast, int x, int y) {
  if (toast->pos() != QPoint(x, y)) toast->move(x, y);
}

// Global rectangle of the focused control if it belongs to `host` itself. In an 800 pixel high
// anchor a control of 200 pixels still counts, one of 201 does not.
std::optional<QRect> control_in_use(QWidget* host, const QRect& anchor) {
  QWidget* focus = QApplication::focusWidget();
  if (!host || !focus || focus->window() != host || !focus->isVisible()) return std::nullopt;
  // A control (a button, a field), not a table or a terminal that fills
  // much of the window: a toast could not stay clear of that.
  if (focus->height() * 4 > anchor.height()) return std::nullopt;
  return QRect(focus->mapToGlobal(QPoint(0, 0)), focus->size());
}

QList<QRect> controls_on_show(QWidget* host, const QRect& anchor) {
  QList<QRect> out;
  if (!host || !host->isVisible()) return out;
  for (QWidget* w : host->findChildren<QWidget*>()) {
    if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w) &&
        !qobject_cast<QAbstractSpinBox*>(w))
      continue;
    // Toasts are children of the host, so the search finds their buttons too; the window() test
    // leaves those out.
    if (w->window() != host || !w->isVisible() || w->height() * 4 > anchor.height()) continue;
    // A decorative mark that ignores the mouse is no control.
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;
    // Only the part not clipped away counts, so a button scrolled out of its area does not push
    // toasts about.
    const QRegion seen = w->visibleRegion();
    if (seen.isEmpty()) continue;
    out << seen.boundingRect().translated(w->mapToGlobal(QPoint(0, 0)));
  }
  return out;
}

namespace {

// y for a toast of height `h` at x that keeps clear of `keep`: above it, or
// below it when there is no room above in the work area.
int clear_of(int x, int y, const QWidget* toast, const std::optional<QRect>& keep, const QRect& work) {
  if (!keep || !QRect(x, y, toast->width(), toast->height()).intersects(*keep)) return y;
  const int above = keep->top() - TOAST_GAP - toast->height();
  if (above >= work.top()) return above;
  // This may reach past the work area's bottom; the caller clamps the result.
  return keep->top() + keep->height() + TOAST_GAP;
}

// y at or above `y` where the toast at x covers none of `controls` (moving
// above each one it would lie on), or nothing when that leaves the work
// area.
std::optional<int> clear_of_all(int x, int y, const QWidget* toast, const QList<QRect>& controls, const QRect& work) {
  // Moving off one control can land the toast on the next one up, hence the repeated passes. The
  // toast only moves up and a control it has cleared stays below it, so one pass per control and a
  // last one to confirm are enough.
  for (int round = 0; round <= controls.size(); ++round) {
    const QRect at(x, y, toast->width(), toast->height());
    int above = y;
    for (const QRect& c : controls)
      if (at.intersects(c)) above = std::min(above, c.top() - TOAST_GAP - toast->height());
    if (above == y) return y;
    y = above;
    if (y < work.top()) return std::nullopt;
  }
  return std::nullopt;
}

// Where the toast at (x, y) goes: clear of every control on show where the
// work area has room for that, else clear of the control in use.
int placed_y(int x, int y, const QWidget* toast, const QList<QRect>& controls, const std::optional<QRect>& keep,
             const QRect& work) {
  // Failing to clear every control gives up all of that movement: clear_of() starts again from the
  // original y.
  if (const std::optional<int> clear = clear_of_all(x, y, toast, controls, work)) return *clear;
  return clear_of(x, y, toast, keep, work);
}

}  // namespace

// Repositions every shown toast of `host`; nothing happens if the host has no slots yet.
// `about_to_show` is a toast that is still hidden but is to be placed as if shown, so that it can
// appear at its final position.
void arrange_toasts(QWidget* host, QWidget* about_to_show) {
  ToastSlots* toast_slots = ToastSlots::of(host, false);
  if (!toast_slots) return;
  auto shown = [about_to_show](QWidget* toast) { return toast && (!toast->isHidden() || toast == about_to_show); };
  const auto [anchor, work] = toast_area(host);
  const int anchor_bottom = anchor.top() + anchor.height();
  // The control the user works with (the one that has the keys, such as
  // the button just clicked) stays uncovered: a toast that would lie on it
  // moves above it.
  // Where there is room, no other control the window shows is covered
  // either: a toast over the page's Delete button or a field hides what the
  // user reaches for next.
  const std::optional<QRect> keep = control_in_use(host, anchor);
  const QList<QRect> controls = controls_on_show(host, anchor);

  // Placed before the column, which has to know where the error toast ended up.
  std::optional<QRect> error_rect;
  if (QWidget* error = toast_slots->error.data(); shown(error)) {
    const int x = anchor.left() + floor_half(anchor.width() - error->width());
    const int y = placed_y(x, anchor_bottom - ERROR_BOTTOM - error->height(), error, controls, keep, work);
    const QPoint at = clamped(x, y, error, work);
    place(error, at.x(), at.y());
    error_rect = QRect(at, error->size());
  }

  QList<QWidget*> column;
  for (const QPointer<QWidget>& toast : toast_slots->toasts)
    if (shown(toast.data())) column.append(toast.data());
  if (QWidget* activity = toast_slots->activity.data(); shown(activity)) column.append(activity);

  // The column keeps clear of the error toast as of the controls.
  QList<QRect> column_keeps_clear = controls;
  if (error_rect) column_keeps_clear << error_rect->adjusted(0, 0, 0, TOAST_GAP);
  // Each toast's lower edge follows from where the previous one really landed, so a toast pushed
  // up by a control takes those after it along.
  int bottom = anchor_bottom - ACTIVITY_BOTTOM;
  for (QWidget* toast : column) {
    const int x = anchor.left() + anchor.width() - TOAST_SIDE - toast->width();
    int y = bottom - toast->height();
    // The height is extended by TOAST_GAP so that a toast merely too close above the error toast
    // moves as well, not just one that overlaps it.
    if (error_rect && QRect(x, y, toast->width(), toast->height() + TOAST_GAP).intersects(*error_rect))
      y = std::min(y, error_rect->top() - TOAST_GAP - toast->height());
    y = placed_y(x, y, toast, column_keeps_clear, keep, work);
    const QPoint at = clamped(x, y, toast, work);
    place(toast, at.x(), at.y());
    bottom = at.y() - TOAST_GAP;
  }
}

// Rounds to the nearest pixel; under the default rounding mode halves go to the even number, so 7
// at scale 1.5 (10.5) gives 10.
int scaled(double pixels, double scale) { return static_cast<int>(std::nearbyint(pixels * scale)); }

namespace {

const QString CARD_SHAPE = QStringLiteral("velmoraCardShape");

// Keeps the mask of the window it watches equal to the rounded card.
class CardShape final : public QObject {
 public:
  // Owned by the window it shapes, so the filter lives exactly as long as it is needed.
  CardShape(QWidget* window, int radius) : QObject(window), radius_(radius) {
    setObjectName(CARD_SHAPE);
    window->installEventFilter(this);
  }
  void apply(QWidget* window) const {
    // Half a pixel outside the card's edge, so that a pixel the card's
    // antialiased border touches stays in.
    QPainterPath card;
    card.addRoundedRect(QRectF(window->rect()).adjusted(-0.5, -0.5, 0.5, 0.5), radius_ + 0.5, radius_ + 0.5);
    // The outline reaches half a pixel past the window, and the intersection trims the mask back
    // to the window's own rectangle.
    window->setMask(QRegion(card.toFillPolygon().toPolygon()) & QRegion(window->rect()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A mask does not follow the window's size, so it is rebuilt on every resize. Returning false
    // lets the window handle the event as usual.
    if (event->type() == QEvent::Resize && watched == parent()) apply(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  int radius_;
};

}  // namespace

void round_corners(QWidget* window, int radius) {
  // The child's name marks a window already shaped: a second call does nothing, and the radius of
  // the first one stays.
  if (!window || window->findChild<QObject*>(CARD_SHAPE, Qt::FindDirectChildrenOnly)) return;
  (new CardShape(window, radius))->apply(window);
}

}  // namespace detail
}  // namespace velmora::gui
