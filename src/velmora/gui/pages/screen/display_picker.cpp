/*
 * Keeps a combo box narrow while its full texts stay readable: the current one in the tooltip, the
 * others in a widened list. The tooltip follows currentIndexChanged, so code that changes entries
 * with the signals blocked must call renew_tooltip itself.
 */
#include "velmora/gui/pages/screen/display_picker.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <algorithm>

#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

namespace {
const QString HINT =
    QStringLiteral("Which display to control. Multi-display head units expose cluster, centre console, etc.");
}

ElidingCombo::ElidingCombo(QWidget* parent) : QComboBox(parent) {
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setMaximumWidth(MAX_WIDTH);
  connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { renew_tooltip(); });
}

void ElidingCombo::renew_tooltip() {
  const QString current = currentText();
  setToolTip(current.isEmpty() ? plain_tooltip({HINT}) : plain_tooltip({current, QString(), HINT}));
}

void ElidingCombo::showPopup() {
  const QFontMetrics fm(font());
  int widest = 0;
  for (int i = 0; i < count(); ++i) widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
  // Sized from the texts, not from the closed box: a widest name of 200 px gives a list of at
  // least 248 px.
  view()->setMinimumWidth(widest + 48);
  QComboBox::showPopup();
}

void ElidingCombo::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // Only the style option's copy is shortened, so currentText() and the tooltip keep the whole
  // name.
  option.currentText =
      fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width() - LABEL_INSET));
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace velmora::gui
