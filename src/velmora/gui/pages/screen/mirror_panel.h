#pragma once
// The device screen panel of the Device Control page: a toolbar (display
// picker, Maximize view, widgets its host appends) above the screen area.
// The screen itself is not in this build: starting it, the display manager
// and screenshots each log one line saying so. What works: the display
// listing (adb on a worker, one scan at a time), the picker and the display
// the input goes to, the size queries its host lays the page out by, and
// Maximize view hiding the docks of the main window.
//
// Threads: UI thread only; the display scan runs as a worker job and the
// panel's own dispatcher (when it was given none) on its thread.
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

#include "velmora/core/display_records.h"
#include "velmora/gui/pages/device_commands.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/util/json.h"

class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QToolButton;

namespace velmora {
class ADBHandler;
}

Q_DECLARE_METATYPE(velmora::DisplayList)

namespace velmora::gui {

class ToolbarFlowLayout;

class MirrorPanel : public TabPage, public ThemeFollower {
  Q_OBJECT
 public:
  // Without a dispatcher the panel makes one and owns it.
  MirrorPanel(std::shared_ptr<ADBHandler> handler, const util::Json& target, bool automotive = false,
              bool prefer_embed = true, DeviceCommandDispatcher* dispatcher = nullptr, QWidget* parent = nullptr);
  ~MirrorPanel() override;

  // Starts the device screen (not in this build: one "[INFO]" line).
  void start(std::optional<long long> display_id = std::nullopt, std::optional<bool> compat = std::nullopt,
             std::optional<bool> embed = std::nullopt);

  // Lists the displays on a worker: quiet uses adb alone and logs only when
  // several displays are found; loud logs "[INFO] Listing displays…" and
  // falls back to scrcpy's list when adb gave none. One scan at a time.
  void refresh_displays(bool quiet = false);
  bool scanning() const;
  // A display list fetched elsewhere: fills the picker, emits displays_changed.
  void set_displays(const DisplayList& displays, bool quiet = true);
  // The last display list, sorted by id.
  const DisplayList& displays() const { return displays_; }

  // Late automotive detection.
  void set_automotive_default(bool automotive = true);
  bool automotive() const { return automotive_; }
  // The "WxH" size of the default display.
  void set_default_display_size(const QString& size);

  // The display input goes to: the picker's choice; nothing for display 0
  // and for a choice that is not a number.
  std::optional<long long> input_display_id() const;

  // Appends a caller-owned widget to the toolbar.
  void add_toolbar_widget(QWidget* widget);

  // Width over height of the selected display's known shape, else of the
  // default display's size, else 16/9.
  double display_aspect() const;
  // The height above the picture at a panel width.
  int chrome_height(int width) const;
  // The width the toolbar needs on one row.
  int toolbar_width() const;

  // Embedded-window upkeep; nothing to do without an embedded screen.
  void ensure_embedded();
  void fit();
  void yield_keyboard();

  // The screenshot flow and the display manager (not in this build: one
  // "[INFO]" line each).
  void take_screenshot();
  void show_display_manager();

  // The checkable "Maximize view" action; while on, the visible docks of
  // the top-level main window are hidden.
  QAction* act_max = nullptr;
  void suspend_max();
  void resume_max();

  void refresh_theme() override;
  // After the screen renderer setting changed: every panel under `root`.
  static void apply_default_backend(QWidget* root, const QString& previous);
  void default_backend_changed(const QString& previous);
  // The renderer a start uses: the `screen_backend` setting, taken when the
  // panel is made and again after each renderer change.
  QString start_mode() const { return start_mode_; }

  // Idempotent teardown without waiting.
  void close_panel() noexcept override;
  bool closing() const { return closing_; }
  // The workers still running that must end before the handler goes.
  QList<QThread*> shutdown_threads() const noexcept override;

  // The display picker (entries "Display <id> (<size>)", data the id).
  QComboBox* display_picker() const { return picker_; }

 Q_SIGNALS:
  void video_active_changed(bool active);
  void display_shape_changed();
  void toolbar_changed();
  void max_view_changed(bool on);
  void displays_changed(const velmora::DisplayList& displays);
  void all_displays_requested();

 private:
  void fill_picker();
  void on_max_toggled(bool on);
  void hide_docks();
  void show_docks();

  std::shared_ptr<ADBHandler> handler_;
  util::Json target_;
  bool automotive_ = false;
  bool prefer_embed_ = true;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  bool owns_dispatcher_ = false;
  QPointer<DeviceCommandDispatcher> retired_;
  DisplayList displays_;
  QString default_size_;
  QWidget* toolbar_ = nullptr;
  ToolbarFlowLayout* toolbar_layout_ = nullptr;
  QComboBox* picker_ = nullptr;
  QToolButton* all_button_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* screen_ = nullptr;
  QList<QPointer<QDockWidget>> hidden_docks_;
  bool docks_hidden_ = false;
  QPointer<QThread> scan_;
  JobList jobs_;
  bool closing_ = false;
  QString start_mode_;
};

}  // namespace velmora::gui
