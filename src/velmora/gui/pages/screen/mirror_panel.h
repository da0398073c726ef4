#pragma once
// The device screen panel of the Device Control page (and of every display
// wall tile): a toolbar (display picker, Start/Stop, Separate window,
// Screenshot, Record, Audio, Options, Maximize view, widgets its host
// appends), a rich-text status line and the video container, which shows the
// idle screen while no screen runs.
//
// A screen is one scrcpy viewer: in its own window, or adopted into the
// container where the window system can embed (window_system.h). Its
// session (mirror_session.h) launches it on a worker, judges readiness by the
// window or by scrcpy's log, climbs a three-rung retry ladder (retry_ladder.h) on failure and
// stops it without waiting; the panel tells the user what happened.
// Recording runs in one of three modes (scrcpy itself, a second windowless
// scrcpy, or Android's screenrecord in parts); screenshots run on a worker.
// Keys typed into the container go to the device over adb (key_batcher.h).
//
// The panel owns and connects its collaborators: the toolbar, status line,
// Options popover and Maximize view (screen_toolbar.h, screen_status.h,
// options_popover.h, max_view.h), the session with its side of it,
// ScreenScrcpy (screen_scrcpy.h, with the WindowWatch), the renderer,
// ScreenRenderer (screen_renderer.h, with the ScreencapHost), its displays,
// ScreenDisplays (screen_displays.h, over the DisplaySelection), Record and
// Screenshot, ScreenCaptures (screen_captures.h, with the ScreenshotTaker,
// beside the ScreenRecorder), the video surface (video_surface.h, with the
// WindowHost and the idle screen) and the ScreenKeyboard. Each of them is
// given only the parts it reads and tells the rest through its signals; the
// panel's constructor wires them all.
//
// Threads: everything here runs on the UI thread; launch, close, recording,
// screenshot and display-scan workers report back through queued signals and
// are parked, never waited for.
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>

#include "velmora/core/display_records.h"
#include "velmora/core/scrcpy.h"
#include "velmora/gui/device_page.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/key_batcher.h"
#include "velmora/gui/pages/screen/mirror_session.h"
#include "velmora/gui/pages/screen/options_popover.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/screen_recorder.h"
#include "velmora/gui/pages/screen/screen_status.h"
#include "velmora/gui/pages/screen/screen_toolbar.h"
#include "velmora/gui/pages/screen/window_system.h"
#include "velmora/gui/pages/screen_control.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/state/saved_target.h"

class QAction;

namespace velmora {
class ADBHandler;
}

Q_DECLARE_METATYPE(velmora::DisplayList)

namespace velmora::gui {

class DisplaySelection;
class MaxView;
class ScreenCaptures;
class ScreenDisplays;
class ScreenRenderer;
class ScreenScrcpy;
class ScreenKeyboard;
class ScreencapHost;
class ScreencapView;
class VideoSurface;

// The keyboard container the scrcpy window is adopted into: a native widget
// that forwards device keys while it holds the focus and lets Tab reach the
// device instead of moving the focus.
class EmbedContainer : public QWidget {
  Q_OBJECT
 public:
  EmbedContainer(KeySend send, std::function<void(int)> release, std::function<void()> clicked,
                 QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool nativeEvent(const QByteArray& event_type, void* message, long* result) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  KeySend send_;
  std::function<void(int)> release_;
  std::function<void()> clicked_;
};

class MirrorPanel : public TabPage, public ScreenControl, public ThemeFollower {
  Q_OBJECT
 public:
  // A start request; every field optional.
  using StartRequest = ScreenStartRequest;

  // Without a dispatcher in the context the panel makes one and owns it.
  explicit MirrorPanel(const PageContext& context, bool prefer_embed = true, QWidget* parent = nullptr);
  ~MirrorPanel() override;

  // ---- session
  void start(std::optional<long long> display_id = std::nullopt, std::optional<bool> compat = std::nullopt,
             std::optional<bool> embed = std::nullopt, std::optional<QString> record = std::nullopt,
             std::optional<QString> record_format = std::nullopt, std::optional<QString> camera = std::nullopt);
  void stop();
  void close_panel() noexcept override;
  // In view: a suspended Maximize view comes back. Out of view: it is
  // suspended and the keyboard handed back.
  void shown() override;
  void hidden() override;
  // The car's defaults and the main display's size, once the probe learnt
  // them.
  void facts_learnt(const DeviceFacts& facts, bool automotive) override;
  bool closing() const { return closing_; }
  QList<QThread*> shutdown_threads() const noexcept override;
  bool is_active() const;
  void set_video_budget(std::optional<QString> bit_rate, std::optional<long long> max_fps);
  void set_polling_paused(bool paused);

  // ---- displays
  void refresh_displays(bool quiet = false) override;
  bool scanning() const;
  void set_displays(const DisplayList& displays, bool quiet = true) override;
  const DisplayList& displays() const override;
  void set_fixed_display(const DisplayInfo& display);
  void set_automotive_default(bool automotive = true);
  bool automotive() const { return automotive_; }
  void set_default_display_size(const QString& size);
  std::optional<long long> input_display_id() const;
  double display_aspect() const;
  void show_display_manager();

  // ---- what the device tab asks of its screen (screen_control.h)
  void start_screen(const ScreenStartRequest& request) override;
  void choose_display() override { show_display_manager(); }
  void screenshot() override { take_screenshot(); }

  // ---- layout
  void add_toolbar_widget(QWidget* widget);
  int chrome_height(int width = -1) const;
  int toolbar_width() const;

  // ---- window and keyboard
  void ensure_embedded() override;
  void fit();
  void yield_keyboard() override;
  DeviceCommandDispatcher* dispatcher() const { return dispatcher_; }
  void send_key(const DeviceKey& key, bool auto_repeat = false);
  KeyBatcher* key_batcher() const { return key_batcher_; }
  void type_text();

  // ---- recording and screenshots
  void toggle_record();
  void begin_record(std::optional<long long> display_id = std::nullopt, bool use_picker = true);
  void take_screenshot(std::optional<long long> display_id = std::nullopt);

  // ---- Maximize view (max_view.h)
  QAction* act_max = nullptr;
  MaxView* max_view() const { return max_; }

  // ---- options and renderer
  void refresh_theme() override;
  // The renderer setting changed from `previous`, its text as stored: each
  // screen panel in `root` that follows the setting takes the new one.
  static void apply_default_backend(QWidget* root, const QString& previous);
  void set_screen_backend(std::optional<ScreenBackend> backend);
  // The renderer the Start button's text was last made for.
  ScreenBackend start_mode() const;
  // The Options popover and its controls.
  OptionsPopover* options_popover() const { return popover_; }

  // ---- state for the device tab, the wall and tests
  std::shared_ptr<ScrcpySession> session() const { return session_->process(); }
  bool embedded() const;
  QWidget* video_container() const;
  // The hosted screencap view while the renderer is "screencap", else null.
  ScreencapView* screencap_view() const;
  // The collaborators, for tests: the scrcpy session, the status line (its
  // text and whether it shows), the toolbar, the recorder and the keyboard
  // route.
  MirrorSession* mirror_session() const { return session_; }
  ScreenStatus* status() const { return status_; }
  ScreenToolbar* toolbar() const { return toolbar_; }
  ScreenRecorder* recorder() const { return recorder_; }
  ScreenKeyboard* keyboard() const { return keyboard_; }

 Q_SIGNALS:
  void video_active_changed(bool active);
  void display_shape_changed();
  void toolbar_changed();
  void max_view_changed(bool on);
  void screen_ready();
  void screen_failed(const QString& tail);
  void screen_stopped();
  void displays_changed(const velmora::DisplayList& displays);
  void displays_failed(const QString& error);
  void all_displays_requested();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh_buttons();
  void on_audio_enabled_changed(bool on);
  QString panel_id() const;
  // scrcpy's window let go with the keyboard; the keyboard back to the
  // screen.
  std::optional<WindowSystem::Handle> release_viewer();
  void restore_mirror_focus(bool direct = false);
  void release_key(int code);

  // --- construction arguments
  std::shared_ptr<ADBHandler> handler_;
  state::SavedTarget target_;
  bool automotive_ = false;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  bool owns_dispatcher_ = false;
  QPointer<DeviceCommandDispatcher> retired_;

  // --- options and renderer (screen_renderer.h)
  ScreenOptions opt_;
  std::unique_ptr<ScreenRenderer> renderer_;
  ScreencapHost* screencap_ = nullptr;

  // --- session (screen_scrcpy.h)
  MirrorSession* session_ = nullptr;
  std::unique_ptr<ScreenScrcpy> scrcpy_;
  bool closing_ = false;

  // --- the video container, its window host and idle screen (video_surface.h)
  std::unique_ptr<VideoSurface> surface_;

  // --- recording and screenshots (screen_captures.h)
  ScreenRecorder* recorder_ = nullptr;
  std::unique_ptr<ScreenCaptures> captures_;

  // --- displays (screen_displays.h)
  std::unique_ptr<DisplaySelection> selection_;
  std::unique_ptr<ScreenDisplays> displays_;

  // --- keyboard
  KeyBatcher* key_batcher_ = nullptr;
  ScreenKeyboard* keyboard_ = nullptr;

  // --- widgets
  ScreenToolbar* toolbar_ = nullptr;
  OptionsPopover* popover_ = nullptr;
  MaxView* max_ = nullptr;
  ScreenStatus* status_ = nullptr;
};

}  // namespace velmora::gui
