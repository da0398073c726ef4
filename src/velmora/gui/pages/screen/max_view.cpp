// Maximize view of the screen panel.
#include "velmora/gui/pages/screen/max_view.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

#include "velmora/gui/pages/screen/mirror_session.h"

namespace velmora::gui {

namespace {
// Gives the panel the whole tab by hiding the docks of its window, and shows them again
// afterwards. The checkable action holds the state: the button and Esc change the action, its
// toggled signal runs toggle(), and sync() writes texts and checked state back to the controls.
// hidden_ remembers which docks to give back, so show_docks() has to run before the list is
// cleared.
const QString MAX_TIP = QStringLiteral("Maximize view: give the device screen the whole tab");
const QString RESTORE_TIP = QStringLiteral("Restore view: bring back the controls and side panels (Esc)");
}  // namespace

MaxView::MaxView(QWidget* panel, QToolButton* button) : QObject(panel), panel_(panel), button_(button) {
  action_ = new QAction(QStringLiteral("Maximize view"), panel);
  action_->setCheckable(true);
  action_->setToolTip(MAX_TIP);
  connect(button_, &QToolButton::toggled, action_, &QAction::setChecked);
  connect(action_, &QAction::toggled, this, [this](bool on) {
    toggle(on);
    sync(on);
  });
  esc_ = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
  esc_->setContext(Qt::WidgetWithChildrenShortcut);
  esc_->setEnabled(false);
  connect(esc_, &QShortcut::activated, this, [this] { action_->setChecked(false); });
  button_->setToolTip(MAX_TIP);
}

bool MaxView::on() const { return action_->isChecked(); }

void MaxView::toggle(bool on) {
  if (on)
    hide_docks();
  else {
    show_docks();
    hidden_.clear();
  }
  sync(on);
  Q_EMIT changed(on);
  if (on && !closed_ && panel_->isVisible()) {
    // Esc is a WidgetWithChildrenShortcut, which needs the focus inside the panel; focus that is
    // elsewhere, for instance in another part of the window, moves to the button.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !panel_->isAncestorOf(focus)) button_->setFocus(Qt::OtherFocusReason);
  }
  QTimer::singleShot(screen_timings().max_refit_ms, this, [this] { Q_EMIT refit(); });
}

void MaxView::sync() { sync(on()); }

void MaxView::sync(bool on) {
  const QString text = on ? QStringLiteral("Restore view") : QStringLiteral("Maximize view");
  const QString tip = on ? RESTORE_TIP : MAX_TIP;
  action_->setText(text);
  action_->setToolTip(tip);
  {
    // Blocked so that setting the button does not send its toggled signal back into the action.
    QSignalBlocker block(button_);
    button_->setChecked(on);
  }
  button_->setText(text);
  button_->setAccessibleName(text);
  button_->setToolTip(tip);
  Q_EMIT labelled(text, tip);
  esc_->setEnabled(on);
}

void MaxView::hide_docks() {
  auto* main = qobject_cast<QMainWindow*>(panel_->window());
  if (!main) return;
  for (QDockWidget* dock : main->findChildren<QDockWidget*>()) {
    // A dock that was already hidden is not remembered, so restoring does not open it.
    if (!dock->isVisible()) continue;
    bool known = false;
    for (const QPointer<QDockWidget>& d : hidden_)
      if (d == dock) known = true;
    if (!known) hidden_.append(dock);
    dock->hide();
  }
}

void MaxView::show_docks() {
  for (const QPointer<QDockWidget>& dock : hidden_)
    if (dock) dock->show();
}

// hidden_ keeps its entries here, which is why hide_docks() tests for known docks when resume()
// runs.
void MaxView::suspend() { show_docks(); }

void MaxView::resume() {
  if (on()) hide_docks();
}

void MaxView::close() {
  closed_ = true;
  show_docks();
  hidden_.clear();
  esc_->setEnabled(false);
}

}  // namespace velmora::gui
