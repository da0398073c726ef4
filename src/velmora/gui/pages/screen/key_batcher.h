#pragma once
// The device keyboard over adb: which Qt key events are device keys and what
// each becomes (an Android keycode or text), and the batcher that delivers
// them through the tab's command dispatcher as few and as short `input`
// commands as possible, in order and never stale.
//
// Every `input` call starts a program on the device, so: characters typed
// close together become one text command (later text joins it while it
// waits), presses of one key become one `keyevent K K K` call, auto-repeat is
// dropped while the device is still busy with that key, a release cancels its
// repeats that have not started, and at most 32 commands wait. Work merges
// only into a command nothing else was queued behind, so the order of the
// dispatcher's one queue is kept.
//
// Threads: the batcher's methods run on the UI thread; a command's work runs
// on the dispatcher's thread. The command list and the fields of its commands
// are shared with that thread under the batcher's lock, which is never held
// while adb runs.
#include <QKeyEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;

// A device key: ("key", keycode) or ("text", characters).
struct DeviceKey {
  enum class Kind { Key, Text };
  Kind kind = Kind::Key;
  int code = 0;
  QString text;
  bool operator==(const DeviceKey&) const = default;
};

// Qt key to Android keycode (Return 66, Backspace 67, Tab 61, Escape 111, …);
// nothing for other keys.
std::optional<int> android_keycode(int qt_key);
// The key table's row, else printable text, else nothing. No side effects.
std::optional<DeviceKey> map_event(int qt_key, const QString& text);

// The standard edit shortcuts that become one keycode each, in the order they
// are tested: Select all (29, swallowed: see `sends`), Copy (278), Cut (277).
struct EditShortcut {
  QKeySequence::StandardKey key;
  int code;
  bool sends;  // false: the press is consumed and nothing reaches the device
};
const std::vector<EditShortcut>& device_edit_shortcuts();

// One key press for `send`; false when it is no device key (the widget then
// handles it as usual). Paste sends the clipboard's text (nothing when it is
// empty, the press consumed all the same).
using KeySend = std::function<void(const DeviceKey& key, bool auto_repeat)>;
bool forward_device_key(const QKeyEvent* event, const KeySend& send);
// The final release of a device key as its keycode; false when it is none.
bool forward_device_key_release(const QKeyEvent* event, const std::function<void(int code)>& release);
// Accepts a shortcut-override event so that application shortcuts (Ctrl+W)
// do not fire while a device-keyboard widget has the focus.
bool swallow_shortcut_override(QEvent* event);

// What the batcher runs on the device, on the dispatcher thread; each answers
// the failure text or nothing. The display is nothing for the default one.
struct KeyDevice {
  std::function<std::optional<QString>(const QString& text, std::optional<long long> display)> text;
  std::function<std::optional<QString>(int code, int count, std::optional<long long> display)> key;
};
// The handler's input_text, keyevent and keyevents in safe mode.
KeyDevice handler_key_device(std::shared_ptr<ADBHandler> handler);

class KeyBatcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int TEXT_BATCH_MS = 60;
  static constexpr int MAX_PENDING = 32;
  static constexpr int MAX_KEYS_PER_CALL = 16;
  using DisplaySource = std::function<std::optional<long long>()>;

  KeyBatcher(KeyDevice device, DeviceCommandDispatcher* dispatcher, DisplaySource display = {},
             QObject* parent = nullptr);
  KeyBatcher(std::shared_ptr<ADBHandler> handler, DeviceCommandDispatcher* dispatcher, DisplaySource display = {},
             QObject* parent = nullptr);
  ~KeyBatcher() override;

  void push(const DeviceKey& key, bool auto_repeat = false);
  void release(int code);
  void flush();
  void stop();
  bool stopped() const { return closed_; }
  // The display keys go to now: nothing for the default display.
  std::optional<long long> display_id() const;

  // What is live (queued or running), oldest first, for tests and notes.
  struct Snapshot {
    DeviceKey::Kind kind;
    int code;
    int count;
    QString text;
    bool repeat, started, cancelled;
  };
  std::vector<Snapshot> live() const;
  QString pending_text() const { return pending_; }

 Q_SIGNALS:
  // One message line with a level tag.
  void note(const QString& line);

 private:
  struct Command {
    DeviceKey::Kind kind = DeviceKey::Kind::Key;
    int code = 0;
    int count = 1;
    QString text;
    bool repeat = false;
    bool started = false;
    bool cancelled = false;
    std::optional<long long> mark;
  };
  using CommandPtr = std::shared_ptr<Command>;
  struct Shared {
    std::mutex mutex;
    std::list<CommandPtr> commands;
    bool closed = false;
  };

  CommandPtr candidate_locked() const;
  void queue(CommandPtr command);
  void completed(const CommandPtr& command, const std::optional<QString>& error, bool skipped);
  void remove(const CommandPtr& command);

  KeyDevice device_;
  QPointer<DeviceCommandDispatcher> dispatcher_;
  DisplaySource display_;
  std::shared_ptr<Shared> shared_;
  QString pending_;
  QTimer timer_;
  bool closed_ = false;
  bool warned_ = false;
};

}  // namespace velmora::gui
