// The device tab's chip row: one plain label per non-empty fact, in order
// before the row's stretch, and a new set of facts replacing the old chips
// (the chips a target's transport gives are tested with the tab itself).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>

#include "velmora/gui/device_tab/chip_row.h"

namespace velmora::gui {
namespace {

QList<QLabel*> chip_labels(const ChipRow& row) {
  return row.findChildren<QLabel*>(QStringLiteral("deviceChip"), Qt::FindDirectChildrenOnly);
}

TEST(ChipRow, OnePlainChipPerFactInOrderBeforeTheStretch) {
  ChipRow row;
  const QString hostile = QStringLiteral("<b>car</b> $(reboot); 'a' \"b\" -x\nnext");
  row.set_texts({QStringLiteral("Android 14"), QString(), hostile, QStringLiteral("Automotive")});
  EXPECT_EQ(row.texts(), (QStringList{"Android 14", hostile, "Automotive"}));
  auto* layout = qobject_cast<QHBoxLayout*>(row.layout());
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->count(), 4);
  for (int i = 0; i < 3; ++i) {
    auto* chip = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
    ASSERT_NE(chip, nullptr) << i;
    EXPECT_EQ(chip->objectName(), QStringLiteral("deviceChip"));
    EXPECT_EQ(chip->textFormat(), Qt::PlainText);
    EXPECT_EQ(chip->text(), row.texts().at(i));
  }
  EXPECT_NE(layout->itemAt(3)->spacerItem(), nullptr);
}

TEST(ChipRow, NewFactsReplaceTheOldChips) {
  ChipRow row;
  row.set_texts({QStringLiteral("127.0.0.1:5555"), QStringLiteral("via 127.0.0.7:5037")});
  row.set_texts({QStringLiteral("Android 14"), QStringLiteral("arm64-v8a"), QStringLiteral("127.0.0.1:5555")});
  EXPECT_EQ(row.texts(), (QStringList{"Android 14", "arm64-v8a", "127.0.0.1:5555"}));
  EXPECT_EQ(row.layout()->count(), 4);
  // The old chips go on the next turn of the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QStringList left;
  for (const QLabel* chip : chip_labels(row)) left << chip->text();
  EXPECT_EQ(left, row.texts());
  row.set_texts({});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(row.texts().isEmpty());
  EXPECT_TRUE(chip_labels(row).isEmpty());
  EXPECT_EQ(row.layout()->count(), 1);
}

}  // namespace
}  // namespace velmora::gui
