#pragma once
// The Phone page's vocabulary and building blocks: the keypad, the call and
// message kinds, hidden numbers, the call-state views, the pure functions
// that turn the handler's records into display rows and its failure texts
// into short reasons, and the small widgets the page is made of.
//
// The pure functions are safe on any thread (unwrap_rows and unwrap_flag
// run inside the page's jobs); the widgets belong to the UI thread.
#include <QDateTime>
#include <QIconEngine>
#include <QLabel>
#include <QMetaType>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>
#include <optional>
#include <vector>

#include "velmora/core/phone_records.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/results.h"

class QTimer;

namespace velmora::gui::phone {

// One entry of either list, as the rows paint it.
struct Row {
  QString kind, label, icon, tone, number, title, when, detail, body;
};

// Item data role of a list item's row record.
inline constexpr int ROW_ROLE = Qt::UserRole + 1;

struct Kind {
  const char* kind;
  const char* label;
  const char* icon;
  const char* tone;
};

struct KeypadKey {
  const char* digit;
  const char* letters;
};
inline constexpr KeypadKey KEYPAD[] = {{"1", ""},     {"2", "ABC"}, {"3", "DEF"},  {"4", "GHI"},
                                       {"5", "JKL"},  {"6", "MNO"}, {"7", "PQRS"}, {"8", "TUV"},
                                       {"9", "WXYZ"}, {"*", ""},    {"0", "+"},    {"#", ""}};

// The kind of a call-log or message type code (trimmed), else the other kind.
const Kind& call_kind(const QString& type);
const Kind& sms_kind(const QString& type);
// The text of a hidden number (by its trimmed, lower-cased form), or none.
std::optional<QString> hidden_number(const QString& number);

// A view of the call-state pill.
struct StateView {
  QString pill, state, icon, tone, hint;
};
// The view of a state key ("checking", "idle", "ringing", "in call", "none",
// "unsupported", "no phone", "phone"); an unknown key reads as "checking".
const StateView& state_view(const QString& key);
bool has_own_hint(const QString& key);

extern const QString HINT_DEFAULT;
extern const QString HINT_NO_TELEPHONY;
extern const QString HINT_UNSUPPORTED;
extern const QString HINT_NO_PHONE;
extern const QString HINT_PHONE;
extern const QString TIP_NO_PHONE;
extern const QString NO_PHONE_TITLE;
extern const QString NUMBER_CHARS;

// The records of a list result; raises on failure.
std::vector<PhoneRecord> unwrap_rows(const OperationResult<std::vector<PhoneRecord>>& result);
// true, false or no answer; raises on failure (a plain false is an answer).
std::optional<bool> unwrap_flag(const OperationResult<std::optional<bool>>& result);

// "Today 09:05", "Yesterday 23:59", "12 Sep 14:05", "12 Sep 2024"; the text
// unchanged when it is no whole number of milliseconds. Local time.
QString format_when(const QString& ms, const std::optional<QDateTime>& now = std::nullopt);
// "0:45", "12:03", "1:02:03"; empty for unreadable, zero or negative.
QString format_duration(const QString& sec);
bool is_callable(const QString& number);
QString friendly_failure(const QString& message);
bool is_denied(const QString& message);
bool is_unsupported(const QString& message, bool automotive = false);
Row call_row(const PhoneRecord& record);
Row sms_row(const PhoneRecord& record);

// Re-applies the style sheet after a dynamic property changed.
void repolish(QWidget* widget);

// An icon in the colour of a palette token, read at every paint.
class TokenIconEngine : public QIconEngine {
 public:
  TokenIconEngine(QString name, QString token);
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QIconEngine* clone() const override;

 private:
  QString name_, token_;
};

// A one-line label that never widens its row: it elides at the right.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A fixed square painting a shared icon of a name and tone.
class IconLabel : public QWidget {
  Q_OBJECT
 public:
  IconLabel(const QString& name, const QString& tone = {}, int size = 16, QWidget* parent = nullptr);
  void set_icon(const QString& name, const QString& tone);
  const QString& icon_name() const { return name_; }
  const QString& tone() const { return tone_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_, tone_;
};

// A dialler key: the digit over its letters; a key with a long value emits
// it once when held, and then no digit.
class KeyButton : public QPushButton {
  Q_OBJECT
 public:
  static constexpr int LONG_PRESS_MS = 550;
  KeyButton(const QString& digit, const QString& letters = {}, const QString& long_key = {},
            int long_press_ms = LONG_PRESS_MS, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  const QString& digit() const { return digit_; }

 Q_SIGNALS:
  void key(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString digit_, letters_, long_key_;
  QTimer* hold_ = nullptr;
  bool long_fired_ = false;
};

// Paints a list row from its record.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(int height, bool show_labels, QObject* parent = nullptr);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int height_;
  bool show_labels_;
};

// The panel a list shows while it has no rows.
class EmptyState : public QWidget {
  Q_OBJECT
 public:
  explicit EmptyState(QWidget* parent = nullptr);
  void set_state(const QString& title, const QString& detail = {}, const QString& icon_name = QStringLiteral("clock"),
                 const QString& tone = QStringLiteral("dim"), const QString& tooltip = {});
  QString title() const;
  QString detail() const;
  const IconLabel* icon() const { return icon_; }

 private:
  IconLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
};

}  // namespace velmora::gui::phone

Q_DECLARE_METATYPE(velmora::gui::phone::Row)
