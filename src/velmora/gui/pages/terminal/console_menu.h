#pragma once
// The console's context menu: Copy (only with a selection), Copy visible
// output, Paste and Select All; a Send key submenu (Enter, Tab, Esc, Ctrl+C,
// Ctrl+D, Ctrl+Z, Up, Down, Backspace); then Save full output to file… and
// Clear. Every entry calls back into the console.
//
// Threads: UI thread only.
#include <QByteArray>
#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace velmora::gui {

class ConsoleMenu {
 public:
  struct Actions {
    std::function<void()> copy, copy_visible, paste, select_all, interrupt, save, clear;
    // A key's bytes, as the shell reads them.
    std::function<void(const QByteArray&)> send;
  };

  explicit ConsoleMenu(Actions actions) : actions_(std::move(actions)) {}
  // The menu, its Copy entry enabled with a selection; the caller runs it.
  std::unique_ptr<QMenu> build(QWidget* parent, bool has_selection) const;

 private:
  Actions actions_;
};

}  // namespace velmora::gui
