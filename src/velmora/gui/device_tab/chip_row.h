#pragma once
// The device tab's chip row: short facts about the transport (the serial or
// the address, the other computer's adb server it goes through) and, once
// the device's details came, about the device, each a plain label
// (deviceChip) in a row that ends in a stretch. The tab keeps the row
// hidden: it records the facts without showing them.
//
// UI thread only.
#include <QList>
#include <QStringList>
#include <QWidget>

#include "velmora/state/saved_target.h"

class QHBoxLayout;
class QLabel;

namespace velmora::gui {

class ChipRow : public QWidget {
  Q_OBJECT
 public:
  explicit ChipRow(QWidget* parent = nullptr);

  // Replaces the chips with one for each non-empty text, in order.
  void set_texts(const QStringList& texts);
  // The texts of the chips, in order.
  QStringList texts() const;

  // The transport's chips of a checked target: its serial, else its
  // host:port; then "via host:port" for another computer's adb server.
  static QStringList transport(const state::SavedTarget& target);

 private:
  QHBoxLayout* layout_;
  QList<QLabel*> chips_;
};

}  // namespace velmora::gui
