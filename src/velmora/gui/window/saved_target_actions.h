#pragma once
// The saved-target actions of the main window: a new target (optionally
// prefilled with a network address), editing, deleting (asked first) and
// duplicating the selected row, opening it, the rows' context menu, the
// quick field's Enter (the first visible row, else a new network target of
// what was typed) and the connect dialog.
//
// Errors raised by the target store while a dialog or menu saves are not
// caught here: every trigger runs through guarded slots, which hand them to
// the application's reporter.
//
// UI thread only.
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

#include "velmora/state/saved_target.h"

class QMenu;
class QWidget;

namespace velmora::sessions {
class SessionStore;
}

namespace velmora::gui {

class DeviceSidebar;

struct SavedTargetHooks {
  // The parent of the dialogs, boxes and menus.
  QWidget* window = nullptr;
  DeviceSidebar* sidebar = nullptr;
  sessions::SessionStore* store = nullptr;
  // The local adb server's port, as the dialogs offer it.
  int local_port = 0;
  // The message sink and the saved rows.
  std::function<void(const QString&)> log;
  std::function<void()> refresh_sessions;
  // The opening routine.
  std::function<void(const std::optional<state::SavedTarget>&, const QString&)> open_session;
};

class SavedTargetActions : public QObject {
  Q_OBJECT
 public:
  SavedTargetActions(SavedTargetHooks hooks, QObject* parent);

  // With `prefill_host` ("host" or "host:port") the target dialog opens in
  // Network mode with it.
  void new_session(const std::optional<QString>& prefill_host = std::nullopt);
  void edit_session();
  void delete_session();
  void duplicate_session();
  void open_selected();
  void open_connect();
  void quick_enter();
  // The saved rows' context menu at `pos` (on a row: it becomes current and
  // the row's entries follow); and the rows offering it.
  QMenu* build_menu(const QPoint& pos);
  void install_menu();

 private:
  SavedTargetHooks hooks_;
};

}  // namespace velmora::gui
