#pragma once
// The small operations of the main window's File and Help menus: saving the
// current tab's output and the log, the desktop shortcuts (a worker of its
// own kind), exporting and importing saved targets, the documentation and
// the About box.
//
// UI thread only.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

#include "velmora/host/desktop_launch.h"

class QWidget;

namespace velmora::sessions {
class SessionStore;
}

namespace velmora::gui {

class DevicePage;
class LogPanel;
class WorkerSlots;

struct FileActionHooks {
  // The parent of the boxes and file dialogs.
  QWidget* window = nullptr;
  LogPanel* log_panel = nullptr;
  WorkerSlots* workers = nullptr;
  sessions::SessionStore* store = nullptr;
  // The message sink, the saved rows and the current device page (nullptr
  // when the current tab is none).
  std::function<void(const QString&)> log;
  std::function<void()> refresh_sessions;
  std::function<DevicePage*()> current_tab;
  // The program's version, as the About box shows it.
  QString version;
};

class FileActions : public QObject {
  Q_OBJECT
 public:
  FileActions(FileActionHooks hooks, QObject* parent);

  void save_active_output();
  void save_log();
  void make_shortcuts_now();
  void export_targets();
  void import_targets();
  void open_docs();
  void about();
  // A finished shortcut refresh.
  void on_shortcuts_refreshed(const desktop::ShortcutReport& report);
  // What opens the documentation's address (the platform's opener; tests
  // replace it).
  void set_url_opener(std::function<void(const QUrl&)> opener) { url_opener_ = std::move(opener); }

 private:
  FileActionHooks hooks_;
  std::function<void(const QUrl&)> url_opener_;
};

}  // namespace velmora::gui
