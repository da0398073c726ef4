/*
 * Turns raw call and SMS records into display rows, and device states and error texts into
 * wording, then draws them with a set of small widgets. A record goes through call_row or sms_row,
 * which pick a kind from its type code and format its number, date and duration into a Row.
 * RowDelegate later reads that Row back from the item's ROW_ROLE data and paints it. Icons and
 * colours travel as names, such as "phone" and "dim", and become real colours at paint time. The
 * conversion functions keep no state between calls; TokenIconEngine shares one process-wide table
 * of renderers.
 */
#include "velmora/gui/pages/phone/phone_parts.h"

#include <QFontMetrics>
#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <stdexcept>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui::phone {

// state_view copies the hint texts into its table on its first call, so it must not run from
// another file's static initialiser, when these strings may not exist yet.
const QString HINT_DEFAULT = QStringLiteral("Enter opens the dialler · Call rings the number");
const QString HINT_NO_TELEPHONY = QStringLiteral("This device reports no call state — calls may be unavailable");
const QString HINT_UNSUPPORTED =
    QStringLiteral("No SIM / telephony on this device — calls go through its own phone app");
const QString HINT_NO_PHONE =
    QStringLiteral("No phone connected — connect a phone over Bluetooth to make and take calls");
const QString HINT_PHONE = QStringLiteral("Calls go through the phone connected over Bluetooth");
const QString TIP_NO_PHONE =
    QStringLiteral("No phone connected — connect a phone to the head unit over Bluetooth first");
const QString NO_PHONE_TITLE = QStringLiteral("No phone connected");
// Besides digits this admits dialling symbols, pauses and the usual punctuation, including the
// space at the end.
const QString NUMBER_CHARS = QStringLiteral("0123456789+*#,;()-. ");

namespace {

// The position is the device's type code minus one: "1" is Incoming, "3" is Missed, "7" is
// Answered elsewhere. Reordering entries relabels calls, and a new entry also needs the size
// passed in call_kind raised.
constexpr Kind CALL_KINDS[] = {
    {"incoming", "Incoming", "phone-incoming", "green"},
    {"outgoing", "Outgoing", "phone-outgoing", "blue"},
    {"missed", "Missed", "phone-missed", "red"},
    {"voicemail", "Voicemail", "phone", "purple"},
    {"rejected", "Rejected", "phone-off", "amber"},
    {"blocked", "Blocked", "phone-off", "dim"},
    {"elsewhere", "Answered elsewhere", "phone-incoming", "teal"},
};
// Used for a missing type or a code outside the table.
constexpr Kind CALL_OTHER = {"other", "Call", "phone", "dim"};
// Same rule as CALL_KINDS: "1" is Received, "5" is Failed, "6" is Queued. The size passed in
// sms_kind must match.
constexpr Kind SMS_KINDS[] = {
    {"received", "Received", "message", "teal"}, {"sent", "Sent", "send", "blue"},
    {"draft", "Draft", "edit", "dim"},           {"outbox", "Sending", "send", "amber"},
    {"failed", "Failed", "alert", "red"},        {"queued", "Queued", "clock", "amber"},
};
constexpr Kind SMS_OTHER = {"other", "Message", "message", "dim"};

// Compares text rather than parsing a number, so " 3 " matches after trimming but "03" and "+3"
// fall through to other. The result refers to one of the constant tables, so callers may keep the
// reference.
const Kind& kind_of(const QString& type, const Kind* table, int size, const Kind& other) {
  const QString t = type.trimmed();
  // Only the codes as the device writes them ("1", "2", ...).
  for (int i = 0; i < size; ++i)
    if (t == QString::number(i + 1)) return table[i];
  return other;
}

// Fixed English names, so dates read the same in any system locale. The index is the month minus
// one.
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

QString lower_trimmed(const QString& s) { return s.trimmed().toLower(); }

}  // namespace

// The 7 is the length of CALL_KINDS. A larger value would read past the table, a smaller one would
// turn the last codes into the "other" kind.
const Kind& call_kind(const QString& type) { return kind_of(type, CALL_KINDS, 7, CALL_OTHER); }
const Kind& sms_kind(const QString& type) { return kind_of(type, SMS_KINDS, 6, SMS_OTHER); }

// Gives the label for a value that stands for a withheld or missing number. nullopt means the text
// is something to show as it is, though not necessarily a number that can be dialled; is_callable
// decides that. Letter case and outer spaces don't matter, so " NULL " is also "Unknown number".
std::optional<QString> hidden_number(const QString& number) {
  const QString key = lower_trimmed(number);
  if (key.isEmpty() || key == QLatin1String("null") || key == QLatin1String("-1"))
    return QStringLiteral("Unknown number");
  if (key == QLatin1String("-2")) return QStringLiteral("Private number");
  if (key == QLatin1String("-3")) return QStringLiteral("Payphone");
  return std::nullopt;
}

// Keys must match exactly, including the space in "in call" and "no phone"; an unknown key gets
// the "checking" view. The reference stays valid because the table is static and is not changed
// after it is built.
const StateView& state_view(const QString& key) {
  static const std::map<QString, StateView> views = {
      {QStringLiteral("checking"),
       {QStringLiteral("Checking…"), QString(), QStringLiteral("clock"), QStringLiteral("dim"), HINT_DEFAULT}},
      {QStringLiteral("idle"),
       {QStringLiteral("Idle"), QString(), QStringLiteral("phone"), QStringLiteral("blue"), HINT_DEFAULT}},
      {QStringLiteral("ringing"),
       {QStringLiteral("Ringing"), QStringLiteral("warn"), QStringLiteral("phone-incoming"), QStringLiteral("amber"),
        HINT_DEFAULT}},
      {QStringLiteral("in call"),
       {QStringLiteral("In call"), QStringLiteral("ok"), QStringLiteral("phone"), QStringLiteral("green"),
        HINT_DEFAULT}},
      {QStringLiteral("none"),
       {QStringLiteral("No telephony"), QStringLiteral("error"), QStringLiteral("phone-off"), QStringLiteral("red"),
        HINT_NO_TELEPHONY}},
      {QStringLiteral("unsupported"),
       {QStringLiteral("No telephony"), QString(), QStringLiteral("phone-off"), QStringLiteral("dim"),
        HINT_UNSUPPORTED}},
      {QStringLiteral("no phone"),
       {QStringLiteral("No phone"), QString(), QStringLiteral("bluetooth"), QStringLiteral("dim"), HINT_NO_PHONE}},
      {QStringLiteral("phone"),
       {QStringLiteral("Phone connected"), QStringLiteral("ok"), QStringLiteral("bluetooth"), QStringLiteral("green"),
        HINT_PHONE}},
  };
  const auto it = views.find(key);
  // at() throws if the "checking" entry is ever removed, so that entry has to stay.
  return it != views.end() ? it->second : views.at(QStringLiteral("checking"));
}

// These are the keys whose view carries a hint other than HINT_DEFAULT. The list is separate from
// the table in state_view, so a new state with its own hint must be added in both places.
bool has_own_hint(const QString& key) {
  return key == QLatin1String("none") || key == QLatin1String("unsupported") || key == QLatin1String("no phone") ||
         key == QLatin1String("phone");
}

std::vector<PhoneRecord> unwrap_rows(const OperationResult<std::vector<PhoneRecord>>& result) { return unwrap(result); }

// Flattens two levels of "no value": a successful result without a value and a successful result
// whose answer is unknown both come back as nullopt. A failed operation throws instead, so callers
// can tell "unknown" from "could not ask".
std::optional<bool> unwrap_flag(const OperationResult<std::optional<bool>>& result) {
  if (!result.success) {
    // Rethrowing the stored exception keeps its type for the caller's catch clauses; the generic
    // error below is for failures that carry none.
    if (result.error) std::rethrow_exception(result.error);
    const QString action = result.action.isEmpty() ? QStringLiteral("ADB operation") : result.action;
    throw std::runtime_error((action + QStringLiteral(" failed")).toStdString());
  }
  return result.value ? *result.value : std::nullopt;
}

// Takes milliseconds since the epoch as text and shows them in local time: "Today 09:05",
// "Yesterday 09:05", "4 Mar 09:05" within the current year, otherwise "4 Mar 2021". Text that is
// not a number or not a possible date comes back unchanged. now_given fixes the current time,
// which makes the result repeatable.
QString format_when(const QString& ms, const std::optional<QDateTime>& now_given) {
  bool ok = false;
  const qint64 value = ms.trimmed().toLongLong(&ok);
  if (!ok) return ms;
  // Beyond about ±100 million days a date no longer exists.
  constexpr qint64 LIMIT = 8640000000000000LL;
  // The limit is 100,000,000 days of 86,400,000 ms and is itself still accepted.
  if (value > LIMIT || value < -LIMIT) return ms;
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(value, Qt::LocalTime);
  // Also guards the MONTHS lookup below: an invalid date has month 0, which would index before the
  // table.
  if (!when.isValid()) return ms;
  const QDateTime now = now_given.value_or(QDateTime::currentDateTime());
  const QDate d = when.date();
  const QString time = QStringLiteral("%1:%2")
                           .arg(when.time().hour(), 2, 10, QLatin1Char('0'))
                           .arg(when.time().minute(), 2, 10, QLatin1Char('0'));
  const QString month = QString::fromLatin1(MONTHS[d.month() - 1]);
  if (d == now.date()) return QStringLiteral("Today ") + time;
  // Compares calendar days, not 24 hours: at 00:01 a call from 23:58 is already "Yesterday".
  // Testing this before the year keeps 31 December as "Yesterday" on 1 January.
  if (d == now.date().addDays(-1)) return QStringLiteral("Yesterday ") + time;
  if (d.year() == now.date().year())
    return QString::number(d.day()) + QLatin1Char(' ') + month + QLatin1Char(' ') + time;
  return QString::number(d.day()) + QLatin1Char(' ') + month + QLatin1Char(' ') + QString::number(d.year());
}

// Gives "0:59" for 59, "1:05" for 65 and "1:02:05" for 3725. Zero, negative or unreadable input
// gives an empty string, so an unanswered call shows no duration.
QString format_duration(const QString& sec) {
  bool ok = false;
  const qint64 s = sec.trimmed().toLongLong(&ok);
  if (!ok || s <= 0) return {};
  const qint64 h = s / 3600, m = (s % 3600) / 60, r = s % 60;
  if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(r, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(m).arg(r, 2, 10, QLatin1Char('0'));
}

// A number can be called if it holds at least one ASCII digit, so "*100#" passes and "Anonymous"
// does not.
bool is_callable(const QString& number) {
  const QString t = number.trimmed();
  // Needed before the digit test, because the placeholders "-1", "-2" and "-3" contain digits and
  // would pass it.
  if (hidden_number(t)) return false;
  for (const QChar c : t)
    if (c.isDigit() && c.unicode() < 128) return true;
  return false;
}

// Maps a raw error to one sentence for the user. The first matching group wins, so a text that
// mentions both a permission and a timeout is reported as refused access. Matching ignores case.
QString friendly_failure(const QString& message) {
  const QString text = message.trimmed();
  const QString low = text.toLower();
  if (low.contains(QLatin1String("permission")) || low.contains(QLatin1String("securityexception")))
    return QStringLiteral("The device refused access (permission denied).");
  if (low.contains(QLatin1String("error while accessing provider")) || low.contains(QLatin1String("unknown uri")) ||
      low.contains(QLatin1String("illegalargument")))
    return QStringLiteral("This device has no such data provider.");
  if (low.contains(QLatin1String("can't find service"))) return QStringLiteral("The device has no telephony service.");
  if (low.contains(QLatin1String("timed out")) || low.contains(QLatin1String("timeout")))
    return QStringLiteral("The device did not answer in time.");
  if (text.isEmpty()) return QStringLiteral("Unknown error.");
  // Unrecognised errors show just their first line. One of 161 characters or more is cut to 157
  // plus the ellipsis, 158 in all.
  QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
  if (first.size() > 160) first = first.left(157) + QStringLiteral("…");
  return first;
}

// Narrower than the permission test in friendly_failure: a plain "permission denied" is worded as
// a refusal there but does not count as one here.
bool is_denied(const QString& message) {
  const QString low = message.toLower();
  return low.contains(QLatin1String("securityexception")) || low.contains(QLatin1String("permission denial")) ||
         low.contains(QLatin1String("requires android.permission"));
}

// Tells "this device does not have the feature" from an ordinary failure. With automotive set, a
// refusal recognised by is_denied counts as missing support too; elsewhere it stays an error.
bool is_unsupported(const QString& message, bool automotive) {
  if (automotive && is_denied(message)) return true;
  const QString low = message.toLower();
  for (const char* marker : {"error while accessing provider", "unknown uri", "unknown authority", "can't find service",
                             "no such provider", "could not find provider"})
    if (low.contains(QLatin1String(marker))) return true;
  return false;
}

Row call_row(const PhoneRecord& record) {
  const Kind& k = call_kind(record.value(QStringLiteral("type")).value_or(QString()));
  // The first four members are filled by position, so the order here depends on the order in which
  // Row declares them.
  Row row{QString::fromLatin1(k.kind),
          QString::fromLatin1(k.label),
          QString::fromLatin1(k.icon),
          QString::fromLatin1(k.tone),
          {},
          {},
          {},
          {},
          {}};
  row.number = record.value(QStringLiteral("number")).value_or(QString()).trimmed();
  if (is_callable(row.number)) {
    row.title = row.number;
  } else {
    // Text that is neither callable nor a known placeholder, such as "Anonymous", is shown as it
    // came.
    row.title = hidden_number(row.number).value_or(row.number);
  }
  if (row.title.isEmpty()) row.title = QStringLiteral("Unknown number");
  row.when = format_when(record.value(QStringLiteral("date")).value_or(QString()));
  row.detail = format_duration(record.value(QStringLiteral("duration")).value_or(QString()));
  return row;
}

// Keeps the message twice: body holds the full text with its line breaks, detail a one-line
// preview. A sent "Hi", blank line, "there" previews as "You: Hi there", and an empty draft as
// "Draft: (no text)". Received, outgoing-pending and unknown kinds get no prefix.
Row sms_row(const PhoneRecord& record) {
  const Kind& k = sms_kind(record.value(QStringLiteral("type")).value_or(QString()));
  Row row{QString::fromLatin1(k.kind),
          QString::fromLatin1(k.label),
          QString::fromLatin1(k.icon),
          QString::fromLatin1(k.tone),
          {},
          {},
          {},
          {},
          {}};
  row.number = record.value(QStringLiteral("address")).value_or(QString()).trimmed();
  row.title = row.number.isEmpty() ? QStringLiteral("Unknown sender") : row.number;
  row.body = record.value(QStringLiteral("body")).value_or(QString());
  static const QRegularExpression space(QStringLiteral("\\s+"));
  // replace() edits in place, so it works on a copy; otherwise row.body would lose its line
  // breaks.
  const QString one_line = QString(row.body).replace(space, QStringLiteral(" ")).trimmed();
  QString prefix;
  if (row.kind == QLatin1String("sent"))
    prefix = QStringLiteral("You: ");
  else if (row.kind == QLatin1String("draft"))
    prefix = QStringLiteral("Draft: ");
  else if (row.kind == QLatin1String("failed"))
    prefix = QStringLiteral("Not sent: ");
  row.detail = prefix + (one_line.isEmpty() ? QStringLiteral("(no text)") : one_line);
  row.when = format_when(record.value(QStringLiteral("date")).value_or(QString()));
  return row;
}

// Call this after changing a property that a style sheet rule selects on. Qt does not re-evaluate
// such rules by itself, so the widget would keep its old look.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// ---------------------------------------------------------------- TokenIconEngine

TokenIconEngine::TokenIconEngine(QString name, QString token) : name_(std::move(name)), token_(std::move(token)) {}

// The token is looked up in the palette at each paint, so an icon follows a theme change at its
// next repaint. Disabled icons take the frame colour whatever their token, a token without a
// colour falls back to the text colour, and the on/off state makes no difference.
void TokenIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) {
  const Palette& p = gui::palette();
  QString colour = mode == QIcon::Disabled ? p.frame : p.value(token_);
  if (colour.isEmpty()) colour = p.text;
  // One renderer per (name, colour), kept for the process.
  // Never destroyed: the renderers outlive the application object.
  static QMutex* mutex = new QMutex;
  static auto* renderers = new QHash<QString, std::shared_ptr<QSvgRenderer>>;
  std::shared_ptr<QSvgRenderer> renderer;
  {
    QMutexLocker lock(mutex);
    // The resolved colour is part of the key, so a new theme adds entries beside the old ones
    // rather than replacing them.
    auto& slot = (*renderers)[name_ + QLatin1Char('|') + colour];
    if (!slot) slot = std::make_shared<QSvgRenderer>(svg(name_, colour).toUtf8());
    // The shared pointer is copied out while the lock is held, because a later insertion can move
    // the table's slots and leave the reference dangling.
    renderer = slot;
  }
  // Draws in the largest centred square so the icon is not stretched: a 40 by 24 area gives side
  // 24, starting 8 pixels in.
  const int side = std::min(rect.width(), rect.height());
  const QRect square(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  renderer->render(painter, square);
  painter->restore();
}

QPixmap TokenIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
  QPixmap pm(size);
  // A new QPixmap has undefined contents, so it must be cleared before the icon is drawn over it.
  pm.fill(Qt::transparent);
  QPainter painter(&pm);
  paint(&painter, QRect(QPoint(0, 0), size), mode, state);
  return pm;
}

// The caller owns the copy. It is cheap, since the renderers live in the shared table and not in
// the engine.
QIconEngine* TokenIconEngine::clone() const { return new TokenIconEngine(name_, token_); }

// ---------------------------------------------------------------- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // Ignoring the width hint keeps a long text from widening the surrounding layout; the label
  // takes the width it is given.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

// Shortens the text afresh on each paint, so it follows resizing without extra code, and text()
// still returns the whole string.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
  style()->drawItemText(&painter, r, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

// ---------------------------------------------------------------- IconLabel

IconLabel::IconLabel(const QString& name, const QString& tone, int size, QWidget* parent)
    : QWidget(parent), name_(name), tone_(tone) {
  setFixedSize(size, size);
  // Clicks on the icon reach the widget beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconLabel::set_icon(const QString& name, const QString& tone) {
  // Setting the same icon again, as a repeated state update may do, costs no repaint.
  if (name == name_ && tone == tone_) return;
  name_ = name;
  tone_ = tone;
  update();
}

void IconLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  cached_icon(name_, tone_).paint(&painter, rect());
}

// ---------------------------------------------------------------- KeyButton

KeyButton::KeyButton(const QString& digit, const QString& letters, const QString& long_key, int long_press_ms,
                     QWidget* parent)
    : QPushButton(parent), digit_(digit), letters_(letters), long_key_(long_key) {
  // Pressing a key must not take the focus, so a text field being typed in keeps its cursor.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(50);
  // The button's own text is not set here and the digit is painted by hand, so assistive tools
  // need the name from here.
  setAccessibleName(digit);
  if (!long_key.isEmpty()) setToolTip(digit + QStringLiteral(" — hold for ") + long_key);
  hold_ = new QTimer(this);
  hold_->setSingleShot(true);
  hold_->setInterval(long_press_ms);
  // Long press: pressed starts the timer, and if it runs out while the key is down, long_key_ is
  // emitted and long_fired_ is set. Qt then emits released and clicked, and the click is
  // swallowed. Holding 0 for + thus gives one "+" and no "0", while a short press stops the timer
  // and gives "0".
  connect(hold_, &QTimer::timeout, this, [this] {
    // setDown(false) emits no released signal, so the timer can still be running after the button
    // has come up.
    if (!isDown()) return;
    long_fired_ = true;
    Q_EMIT key(long_key_);
  });
  connect(this, &QPushButton::pressed, this, [this] {
    // Clears a flag left over from a long press that ended outside the button, where no click
    // follows to reset it. Without this the next short press would be lost.
    long_fired_ = false;
    if (!long_key_.isEmpty()) hold_->start();
  });
  connect(this, &QPushButton::released, this, [this] { hold_->stop(); });
  connect(this, &QPushButton::clicked, this, [this] {
    if (long_fired_) {
      long_fired_ = false;
      return;
    }
    Q_EMIT key(digit_);
  });
}

QSize KeyButton::sizeHint() const { return {80, 50}; }
QSize KeyButton::minimumSizeHint() const { return {52, 50}; }

void KeyButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The style draws the frame, hover and pressed look; the text is removed so that it isn't drawn
  // under the two-font label painted below.
  option.text.clear();
  style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Qualified because a bare palette() would find QWidget's own palette here.
  const Palette& p = gui::palette();
  QFont digit_font = font();
  digit_font.setPointSizeF(digit_ == QLatin1String("*") ? 19.0 : 14.5);
  digit_font.setWeight(QFont::DemiBold);
  painter.setFont(digit_font);
  painter.setPen(QColor(isEnabled() ? p.text : p.placeholder));
  // At the fixed height of 50 the split is 31: the digit sits at the bottom of the top 34 pixels
  // and the letters start at 32.
  const int split = static_cast<int>(0.62 * height());
  if (!letters_.isEmpty()) {
    painter.drawText(QRect(0, 0, width(), split + 3), Qt::AlignHCenter | Qt::AlignBottom, digit_);
    QFont letters_font = font();
    letters_font.setPointSizeF(6.5);
    letters_font.setWeight(QFont::Bold);
    letters_font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    painter.setFont(letters_font);
    painter.setPen(QColor(p.dim));
    painter.drawText(QRect(0, split + 1, width(), height() - split - 1), Qt::AlignHCenter | Qt::AlignTop, letters_);
  } else {
    // The asterisk sits high on its line in common fonts, so it is drawn larger and 5 pixels lower
    // to look centred.
    const int down = digit_ == QLatin1String("*") ? 5 : 0;
    painter.drawText(rect().translated(0, down), Qt::AlignCenter, digit_);
  }
}

// ---------------------------------------------------------------- RowDelegate

RowDelegate::RowDelegate(int height, bool show_labels, QObject* parent)
    : QStyledItemDelegate(parent), height_(height), show_labels_(show_labels) {}

// The height does not depend on the row's contents, so rows handled by one delegate are equally
// tall.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {std::max(0, option.rect.width()), height_};
}

// Lays out a round badge on the left, then two lines: title with the time at the right, and below
// them an optional label with the detail. An item without a Row gives a default one, which is why
// empty tone and icon names have fallbacks.
void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Row row = index.data(ROW_ROLE).value<Row>();
  const Palette& p = gui::palette();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect.adjusted(4, 2, -4, -2);
  const bool selected = option.state & QStyle::State_Selected;
  // Selection takes precedence over hover when both apply.
  if (selected || (option.state & QStyle::State_MouseOver)) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(selected ? p.sel : p.raised));
    painter->drawRoundedRect(r, 7, 7);
  }
  const QString tone = row.tone.isEmpty() ? QStringLiteral("dim") : row.tone;
  const QRectF badge(r.left() + 8, r.center().y() - 17 + 0.5, 34, 34);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QColor(tint(tone, {}, 0.08)));
  painter->drawEllipse(badge);
  // Insetting the 34-pixel badge by 8.5 on each side leaves a 17-pixel icon.
  cached_icon(row.icon.isEmpty() ? QStringLiteral("phone") : row.icon, tone)
      .paint(painter, badge.adjusted(8.5, 8.5, -8.5, -8.5).toRect());

  QFont title_font = option.font;
  title_font.setPointSizeF(10.0);
  title_font.setWeight(QFont::DemiBold);
  QFont small = option.font;
  small.setPointSizeF(8.5);
  const QFontMetrics tm(title_font), sm(small);
  const int left = static_cast<int>(badge.right()) + 12;
  const int right = r.right() - 12;
  const int width = std::max(0, right - left);
  const int block = tm.height() + 3 + sm.height();
  // Centres both lines as one block, including the 3-pixel gap between them.
  const int top = r.top() + (r.height() - block) / 2;
  const QColor main_colour(selected ? p.sel_text : p.text);
  const QColor dim_colour(selected ? p.sel_text : p.dim);

  painter->setFont(small);
  painter->setPen(dim_colour);
  // The time is measured first because it is drawn in full and the title gives way. With a width
  // of 200 and a time 60 wide, the title gets 200 - 60 - 12 = 128 pixels before it is shortened.
  const int when_w = sm.horizontalAdvance(row.when);
  painter->drawText(QRect(left, top, width, tm.height()), Qt::AlignRight | Qt::AlignVCenter, row.when);
  painter->setFont(title_font);
  painter->setPen(main_colour);
  painter->drawText(QRect(left, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    tm.elidedText(row.title, Qt::ElideRight, std::max(0, width - when_w - 12)));

  painter->setFont(small);
  int x = left;
  const int y = top + tm.height() + 3;
  // x moves past the label and the separator, so the detail starts after them and is shortened to
  // what is left. Without labels it starts directly under the title. The separator is left out
  // when there is no detail.
  if (show_labels_ && !row.label.isEmpty()) {
    painter->setPen(QColor(hue(tone)));
    painter->drawText(QRect(x, y, std::max(0, right - x), sm.height()), Qt::AlignLeft | Qt::AlignVCenter, row.label);
    x += sm.horizontalAdvance(row.label);
    if (!row.detail.isEmpty()) {
      const QString sep = QStringLiteral("  ·  ");
      painter->setPen(QColor(p.dim));
      painter->drawText(QRect(x, y, std::max(0, right - x), sm.height()), Qt::AlignLeft | Qt::AlignVCenter, sep);
      x += sm.horizontalAdvance(sep);
    }
  }
  painter->setPen(dim_colour);
  painter->drawText(QRect(x, y, std::max(0, right - x), sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(row.detail, Qt::ElideRight, std::max(0, right - x)));
  painter->restore();
}

// ---------------------------------------------------------------- EmptyState

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(6);
  // With stretch 1 above and 2 below, the content sits a third of the way down the free space
  // instead of in the middle.
  layout->addStretch(1);
  // Created without a parent; adding it to the layout makes this widget its owner, as with the two
  // labels.
  icon_ = new IconLabel(QStringLiteral("clock"), QStringLiteral("dim"), 36);
  layout->addWidget(icon_, 0, Qt::AlignHCenter);
  layout->addSpacing(4);
  title_ = plain_label(new QLabel);
  title_->setObjectName(QStringLiteral("cardTitle"));
  title_->setAlignment(Qt::AlignCenter);
  layout->addWidget(title_);
  detail_ = plain_label(new QLabel);
  detail_->setObjectName(QStringLiteral("emptyState"));
  detail_->setAlignment(Qt::AlignCenter);
  detail_->setWordWrap(true);
  layout->addWidget(detail_);
  layout->addStretch(2);
}

// Replaces the whole display at once, so nothing of the previous state remains: an empty tooltip
// removes the old one.
void EmptyState::set_state(const QString& title, const QString& detail, const QString& icon_name, const QString& tone,
                           const QString& tooltip) {
  icon_->set_icon(icon_name, tone);
  title_->setText(title);
  detail_->setText(detail);
  // Hiding the empty label also takes it out of the layout, so it leaves no gap.
  detail_->setVisible(!detail.isEmpty());
  // The tooltip may carry the device's own error text: shown as text.
  setToolTip(tooltip.isEmpty() ? QString() : plain_tooltip(tooltip.split(QLatin1Char('\n'))));
}

QString EmptyState::title() const { return title_->text(); }
QString EmptyState::detail() const { return detail_->text(); }

}  // namespace velmora::gui::phone
