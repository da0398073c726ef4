#pragma once
// The screen panel's Options popover: one panel of controls inside the
// toolbar's Options menu (as a widget action, so that toggling a control
// keeps it open), built the first time it is needed: when the menu is about
// to show, on a press on the Options button, or when a control is asked for
// by name. Its sections: the renderer and the screencap frame rate; audio and
// its source; video (IVI compatibility, software rendering, embedding); the
// keyboard mode; the camera facing; and the screen tools.
//
// Its controls and the panel's ScreenOptions stay in step both ways: a
// control changes its value at once, and set_option() changes a value and,
// once built, its control. IVI compatibility follows the device's default
// until the user changes it. What a renderer, a frame rate, audio, embedding
// or a tool means is the panel's: each is a signal, and a tool closes the
// popover first. Threads: the UI thread.
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QEvent;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class QWidget;

namespace velmora::gui {

struct ScreenOptions;
enum class ScreenBackend;
enum class ScreenOption;

class OptionsPopover : public QObject {
  Q_OBJECT
 public:
  // `options` are the panel's values and `button` the toolbar's Options
  // button with its menu (neither is owned); `screencap_fps` gives the
  // frame-rate cap the rate choice starts from.
  OptionsPopover(ScreenOptions* options, QToolButton* button, std::function<int()> screencap_fps,
                 QObject* parent = nullptr);

  // The menu, with the popover built.
  QMenu* menu();
  bool built() const { return built_; }
  // Builds the popover once; then `needs_sync` asks for what the panel
  // shows in it.
  void ensure();
  // A control by its name ("act_audio", "cmb_renderer", "btn_ivi",
  // "_opts_panel", ...), with the popover built; null for any other name.
  QWidget* control(const QString& name);

  QVariant option(const QString& key) const;
  void set_option(ScreenOption option, const QVariant& value);
  // By key: nothing happens for a key that names no option.
  void set_option(const QString& key, const QVariant& value);
  // IVI compatibility becomes `on` unless the user has changed it.
  void set_compat_default(bool on);
  bool compat_user_changed() const { return compat_user_changed_; }

  // What the panel shows in the popover; nothing before it is built.
  // The renderer choice follows the panel's choice over the setting.
  void show_renderer();
  // The audio box follows the audio value, without a signal.
  void show_audio();
  void enable_rate_choice(bool enabled);
  void show_all_displays(bool shown);
  void enable_display_manager();
  // The Maximize entry reads "⛶ " and `text`.
  void show_max(const QString& text, const QString& tip);

 Q_SIGNALS:
  void needs_sync();
  // No value: the renderer setting's.
  void renderer_chosen(std::optional<ScreenBackend> backend);
  void screencap_fps_chosen(int fps);
  void audio_toggled(bool on);
  void embed_toggled(bool on);
  void camera_asked();
  void display_manager_asked();
  void rescan_asked();
  void type_text_asked();
  void max_asked();
  void all_displays_asked();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void fit_to_screen();

  ScreenOptions* options_;
  QToolButton* button_;
  QMenu* menu_;
  std::function<int()> screencap_fps_;
  bool built_ = false;
  bool compat_user_changed_ = false;
  bool setting_compat_default_ = false;
  QWidget* panel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QComboBox* renderer_ = nullptr;
  QComboBox* screencap_fps_choice_ = nullptr;
  QCheckBox* audio_ = nullptr;
  QComboBox* audio_source_ = nullptr;
  QCheckBox* compat_ = nullptr;
  QCheckBox* soft_ = nullptr;
  QCheckBox* embed_ = nullptr;
  QRadioButton* kb_sdk_ = nullptr;
  QRadioButton* kb_uhid_ = nullptr;
  QRadioButton* cam_back_ = nullptr;
  QRadioButton* cam_front_ = nullptr;
  QPushButton* all_displays_ = nullptr;
  QPushButton* manage_displays_ = nullptr;
  QPushButton* toggle_max_ = nullptr;
};

}  // namespace velmora::gui
