#pragma once
// Who holds the keyboard while the screen panel shows a screen: scrcpy's
// adopted window (the native route: keys go straight to it) or the video
// container (the adb route: keys go to the device over adb). A click on the
// adopted window hands it the keyboard, and once more after a short recheck;
// another widget taking the focus takes it back; the application coming back
// to the front hands it to scrcpy again. Each change of route is said once in
// the log.
//
// Threads: the UI thread.
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;
class QWidget;

namespace velmora::gui {

class WindowHost;

class ScreenKeyboard : public QObject {
  Q_OBJECT
 public:
  // `panel` is the screen panel (its window takes the keyboard back),
  // `container` its video container, `host` scrcpy's window, `view` the
  // hosted screencap view while one runs. None is owned.
  ScreenKeyboard(QWidget* panel, QWidget* container, WindowHost* host, std::function<QWidget*()> view);

  // Whether scrcpy's window holds the keyboard.
  bool native() const { return native_; }
  // "native", "adb", or empty before the first hand-over.
  QString route() const { return route_; }
  void forget_route() { route_.clear(); }

  // The adopted window was clicked.
  void clicked();
  // The focus goes to the screen: the screencap view, else the container and
  // the adopted window. False while the container is hidden.
  bool focus_embedded();
  // scrcpy's window gives the keyboard to `target` (else the panel's
  // window); with `if_lost`, only if the application holds no focus.
  void release(QWidget* target = nullptr, bool if_lost = false);
  // The keyboard goes back to the panel's window.
  void yield();
  // The panel closes: nothing is handed over any more.
  void close();

 Q_SIGNALS:
  void log(const QString& line);

 private:
  void after_click();
  void report(bool native);
  void on_focus_changed(QWidget* old, QWidget* now);
  void on_state_changed(Qt::ApplicationState state);
  void reassert();

  QWidget* panel_;
  QWidget* container_;
  WindowHost* host_;
  std::function<QWidget*()> view_;
  bool closing_ = false;
  QTimer* click_timer_;
  bool click_recheck_ = false;
  bool native_ = false;
  QString route_;
  QTimer* reassert_timer_;
  QMetaObject::Connection focus_changed_;
  QMetaObject::Connection state_changed_;
};

}  // namespace velmora::gui
