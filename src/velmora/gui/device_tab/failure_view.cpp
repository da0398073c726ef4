/*
 * Builds a card of three wrapped, plain-text labels that explains a failed connect. The
 * constructor lays the labels out and hides the card; show_failure() fills all of them, taking the
 * hint from advice(), and makes the card visible. Each call replaces the texts of the one before.
 */
#include "velmora/gui/device_tab/failure_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

FailureView::FailureView(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("card"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(20, 16, 20, 16);
  box->setSpacing(8);
  title_ = plain_label(new QLabel(this));
  title_->setObjectName(QStringLiteral("cardTitle"));
  title_->setWordWrap(true);
  error_ = plain_label(new QLabel(this));
  error_->setWordWrap(true);
  // Lets the user select the error with the mouse, to copy it elsewhere.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  hint_ = plain_label(new QLabel(this));
  hint_->setObjectName(QStringLiteral("mutedHint"));
  hint_->setWordWrap(true);
  for (QLabel* label : {title_, error_, hint_}) box->addWidget(label);
  hide();
}

QString FailureView::advice(state::TargetType type) {
  switch (type) {
    case state::TargetType::Network:
      return QStringLiteral(
          "What to do: check that the device is on and reachable at that address, that adb over the network is on "
          "(adb tcpip once over USB, or wireless debugging), and accept any debugging prompt on its screen; then "
          "press Reconnect.");
    case state::TargetType::Remote:
      return QStringLiteral(
          "What to do: check that the other computer's adb server is running and shared at that address, and that "
          "the device is attached there (adb devices on that computer); then press Reconnect.");
    case state::TargetType::Usb:
      // USB leaves the switch for the text below, which also serves a value that matches no case,
      // so the hint is never empty.
      break;
  }
  return QStringLiteral(
      "What to do: check that the device is plugged in with USB debugging on, and accept the debugging prompt on "
      "its screen (adb devices lists it as \"device\"); then press Reconnect.");
}

void FailureView::show_failure(const QString& name, const QStringList& where, const QString& error,
                               state::TargetType type) {
  // The name "Bench" with "USB" and "slot 2" gives "Could not connect to Bench (USB, slot 2)";
  // with both empty it reads "Could not connect to the device".
  title_->setText(QStringLiteral("Could not connect to ") + (name.isEmpty() ? QStringLiteral("the device") : name) +
                  (where.isEmpty() ? QString() : QStringLiteral(" (") + where.join(QStringLiteral(", ")) + u')'));
  error_->setText(error);
  hint_->setText(advice(type));
  show();
}

}  // namespace velmora::gui
