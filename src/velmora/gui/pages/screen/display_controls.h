#pragma once
// The key row of one display on the display wall: Back, Home and Recents
// aimed at the display, volume, mute and power for the whole device, and
// optionally a screenshot of the display. Each press is queued on the tab's
// device command dispatcher, with at most MAX_PENDING waiting per row.
//
// Threads: UI thread only; the presses run on the dispatcher's thread.
#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QToolButton;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;

struct DisplayKey {
  const char* label;
  const char* icon;
  const char* key;  // a name of the handler's KEYS table
  const char* tone;
  bool device_wide;
};
// The key row, in button order.
inline constexpr DisplayKey DISPLAY_KEYS[] = {
    {"Back", "back", "back", "blue", false},
    {"Home", "home", "home", "blue", false},
    {"Recents", "recents", "recents", "blue", false},
    {"Volume down", "volume-down", "vol_down", "purple", true},
    {"Volume up", "volume-up", "vol_up", "purple", true},
    {"Mute", "mute", "vol_mute", "purple", true},
    {"Power / sleep", "power", "power", "red", true},
};

class DisplayControls : public QWidget {
  Q_OBJECT
 public:
  static constexpr int MAX_PENDING = 16;

  DisplayControls(std::shared_ptr<ADBHandler> handler, std::optional<long long> display_id,
                  DeviceCommandDispatcher* dispatcher, std::function<void()> screenshot = {},
                  QWidget* parent = nullptr);

  // Queues one press of a KEYS name; false when it was not queued (too many
  // waiting, or the dispatcher refused it).
  bool send_key(const QString& key, const QString& label = QString());

  long long display_id() const { return display_id_; }
  int pending() const { return pending_; }
  // Key name (and "screenshot") to its button.
  QMap<QString, QToolButton*> buttons;

 Q_SIGNALS:
  void log(const QString& line);

 private:
  void settle(const std::optional<QString>& error, const QString& label);

  std::shared_ptr<ADBHandler> handler_;
  long long display_id_ = 0;
  DeviceCommandDispatcher* dispatcher_ = nullptr;
  int pending_ = 0;
  bool warned_ = false;
};

}  // namespace velmora::gui
