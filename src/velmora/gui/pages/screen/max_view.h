#pragma once
// Maximize view of the screen panel: the checkable action "Maximize view"
// ("Restore view" while on), the toolbar's Maximize button and the popover's
// entry that follow it, the Esc shortcut that ends it while the focus is in
// the panel, and the dock widgets of the panel's main window. While it is on,
// every visible dock is hidden and remembered; suspend() gives them back
// while the panel's page is out of view and resume() hides them again;
// ending it, or closing, gives back exactly those. Each change asks for a
// refit of the screen a moment later, once the layout has settled.
//
// Threads: the UI thread.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QDockWidget;
class QShortcut;
class QToolButton;
class QWidget;

namespace velmora::gui {

class MaxView : public QObject {
  Q_OBJECT
 public:
  // `panel` holds the Esc shortcut and names the window whose docks are
  // hidden; `button` is the toolbar's Maximize button. Neither is owned.
  MaxView(QWidget* panel, QToolButton* button);

  QAction* action() const { return action_; }
  bool on() const;
  // The action's, the button's and the entry's texts follow the state.
  void sync();
  void suspend();
  void resume();
  // The panel closes: the docks come back for good and Esc is off.
  void close();

 Q_SIGNALS:
  void changed(bool on);
  // The popover's entry reads `text`.
  void labelled(const QString& text, const QString& tip);
  void refit();

 private:
  void toggle(bool on);
  void sync(bool on);
  void hide_docks();
  void show_docks();

  QWidget* panel_;
  QToolButton* button_;
  QAction* action_;
  QShortcut* esc_;
  QList<QPointer<QDockWidget>> hidden_;
  bool closed_ = false;
};

}  // namespace velmora::gui
