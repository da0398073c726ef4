#pragma once
// The main window's device sidebar: a dock with the title, the attached
// devices' count badge, the + (a new target) and the hide button, the quick
// field (filters the saved rows; Enter runs "quick_enter"), the card of live
// devices and the card of saved targets with its empty state. A double-click
// on a saved row runs "open_selected". While the sidebar is hidden, a slim
// handle at the centre's left edge stands in for it; a page that shows a
// device's screen hides it for as long as it is active, unless the user
// chose otherwise meanwhile.
//
// UI thread only.
#include <QObject>
#include <QString>
#include <QWidget>
#include <optional>

class QDockWidget;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QToolButton;

namespace velmora::sessions {
class SessionStore;
}

namespace velmora::gui {

class Operations;

namespace detail {

// The slim bar at the centre's left edge that stands in for the hidden
// sidebar; a click on it or on its arrow emits clicked().
class EdgeHandle : public QWidget {
  Q_OBJECT
 public:
  explicit EdgeHandle(QWidget* parent = nullptr);
  QToolButton* arrow() const { return arrow_; }
 Q_SIGNALS:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QToolButton* arrow_;
};

}  // namespace detail

class DeviceSidebar : public QObject {
  Q_OBJECT
 public:
  // Builds the dock into `window`'s left area; its triggers register with
  // `ops`, its saved rows come from `store`.
  DeviceSidebar(QMainWindow* window, Operations& ops, sessions::SessionStore& store);

  // Makes the edge handle inside `parent` (the centre's row), hidden.
  detail::EdgeHandle* make_handle(QWidget* parent);

  QDockWidget* dock() const { return dock_; }
  QLabel* count_badge() const { return count_; }
  QLineEdit* quick() const { return quick_; }
  QListWidget* live_list() const { return live_list_; }
  QListWidget* session_list() const { return session_list_; }
  QLabel* saved_empty() const { return saved_empty_; }
  detail::EdgeHandle* handle() const { return handle_; }

  // Rebuilds the saved-target rows from the store, filtered by the quick field.
  void refresh_rows();
  // The saved target of the current row.
  std::optional<QString> selected_name() const;

  // The user's flip (or choice) of the sidebar.
  void toggle(std::optional<bool> show = std::nullopt);
  // A page showing a device's screen became active or inactive.
  void on_screen_active(bool active);

 private:
  QWidget* card(const QString& title, const QString& icon_name, const QString& tone);
  void filter(const QString& text);
  void set_visible(bool visible);

  Operations& ops_;
  sessions::SessionStore& store_;
  bool auto_hidden_ = false;
  QDockWidget* dock_ = nullptr;
  QLabel* count_ = nullptr;
  QLineEdit* quick_ = nullptr;
  QListWidget* live_list_ = nullptr;
  QListWidget* session_list_ = nullptr;
  QLabel* saved_empty_ = nullptr;
  detail::EdgeHandle* handle_ = nullptr;
};

}  // namespace velmora::gui
