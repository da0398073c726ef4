#pragma once
// The screen panel's display picker: at most 170 px wide in the toolbar, its
// label elided at the right end when it does not fit, the open list wide
// enough for every name, and a tooltip that repeats the current label (as
// plain text: display names come from the device). UI thread only.
#include <QComboBox>

namespace velmora::gui {

class ElidingCombo : public QComboBox {
  Q_OBJECT
 public:
  static constexpr int MAX_WIDTH = 170;
  static constexpr int LABEL_INSET = 2;
  explicit ElidingCombo(QWidget* parent = nullptr);
  void renew_tooltip();
  void showPopup() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora::gui
