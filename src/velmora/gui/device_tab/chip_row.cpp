/*
 * Turns a saved target into short transport texts and shows lists of texts as labels ahead of a
 * trailing stretch; the label list is what the texts are read back from.
 */
#include "velmora/gui/device_tab/chip_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

ChipRow::ChipRow(QWidget* parent) : QWidget(parent) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->addStretch(1);
}

QStringList ChipRow::transport(const state::SavedTarget& target) {
  // A checked target holds only its type's fields, trimmed.
  QStringList chips;
  if (!target.serial.isEmpty()) {
    chips << target.serial;
  } else if (!target.host.isEmpty()) {
    chips << target.host + QLatin1Char(':') + QString::number(target.port);
  }
  if (!target.adb_host.isEmpty())
    chips << QStringLiteral("via ") + target.adb_host + QLatin1Char(':') + QString::number(target.adb_port);
  return chips;
}

void ChipRow::set_texts(const QStringList& texts) {
  // The stretch from the constructor stays the last item, so the loop stops at one.
  while (layout_->count() > 1) {
    QLayoutItem* item = layout_->takeAt(0);
    // takeAt() gives up the layout item but not its label, so the two are disposed of separately.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  chips_.clear();
  int at = 0;
  for (const QString& t : texts) {
    if (t.isEmpty()) continue;
    auto* chip = plain_label(new QLabel(t, this));
    chip->setObjectName(QStringLiteral("deviceChip"));
    layout_->insertWidget(at++, chip);
    chips_.append(chip);
  }
}

QStringList ChipRow::texts() const {
  QStringList out;
  for (const QLabel* chip : chips_) out << chip->text();
  return out;
}

}  // namespace velmora::gui
