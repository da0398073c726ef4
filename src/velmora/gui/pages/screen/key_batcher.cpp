/*
 * Turns Qt key events into device keys and sends them in few, ordered calls. The forward functions
 * translate an event and hand it to a callback; push gathers text in pending_ until the timer or a
 * non-text key flushes it, and queue submits each command to the dispatcher. Until its job starts,
 * the newest command can still absorb more input. The command list is shared with the jobs under
 * shared_->mutex, while pending_ and closed_ stay on the batcher's side and are not touched by the
 * jobs.
 */
#include "velmora/gui/pages/screen/key_batcher.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariant>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {

std::optional<int> android_keycode(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 66;
    case Qt::Key_Backspace:
      return 67;
    case Qt::Key_Tab:
      return 61;
    case Qt::Key_Escape:
      return 111;
    case Qt::Key_Delete:
      return 112;
    case Qt::Key_Up:
      return 19;
    case Qt::Key_Down:
      return 20;
    case Qt::Key_Left:
      return 21;
    case Qt::Key_Right:
      return 22;
    case Qt::Key_Home:
      return 122;
    case Qt::Key_End:
      return 123;
    case Qt::Key_PageUp:
      return 92;
    case Qt::Key_PageDown:
      return 93;
    default:
      return std::nullopt;
  }
}

// The keycode is tried first, so Return goes out as key 66 although Qt also reports a control
// character as its text. One unprintable character rejects the whole text.
std::optional<DeviceKey> map_event(int qt_key, const QString& text) {
  if (std::optional<int> code = android_keycode(qt_key)) return DeviceKey{DeviceKey::Kind::Key, *code, {}};
  if (text.isEmpty()) return std::nullopt;
  for (const QChar c : text)
    if (!c.isPrint()) return std::nullopt;
  return DeviceKey{DeviceKey::Kind::Text, 0, text};
}

const std::vector<EditShortcut>& device_edit_shortcuts() {
  // Select all would arrive as keycode 29 without its Ctrl, which types an
  // "a" into the focused field; it is consumed and sends nothing.
  static const std::vector<EditShortcut> table = {
      {QKeySequence::SelectAll, 29, false},
      {QKeySequence::Copy, 278, true},
      {QKeySequence::Cut, 277, true},
  };
  return table;
}

// Returns true when the event is consumed, even if nothing was sent, as with an empty clipboard.
// The shortcuts are matched before map_event, which would find no printable text in most of them.
bool forward_device_key(const QKeyEvent* event, const KeySend& send) {
  if (!event) return false;
  const bool repeat = event->isAutoRepeat();
  if (event->matches(QKeySequence::Paste)) {
    const QString text = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->text() : QString();
    if (!text.isEmpty()) send(DeviceKey{DeviceKey::Kind::Text, 0, text}, repeat);
    return true;
  }
  for (const EditShortcut& s : device_edit_shortcuts()) {
    if (event->matches(s.key)) {
      if (s.sends) send(DeviceKey{DeviceKey::Kind::Key, s.code, {}}, repeat);
      return true;
    }
  }
  std::optional<DeviceKey> key = map_event(event->key(), event->text());
  if (!key) return false;
  // A Ctrl (or Meta) combination is a shortcut, not typing, even where the
  // platform reports its letter as the text; AltGr (Ctrl+Alt) still types.
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (key->kind == DeviceKey::Kind::Text && (mods & (Qt::ControlModifier | Qt::MetaModifier)) &&
      !(mods & Qt::AltModifier))
    return false;
  send(*key, repeat);
  return true;
}

// Passing no text to map_event makes typed characters return false here: only keycodes have held
// repeats to withdraw.
bool forward_device_key_release(const QKeyEvent* event, const std::function<void(int)>& release) {
  if (!event) return false;
  std::optional<int> code;
  bool sends = true;
  for (const EditShortcut& s : device_edit_shortcuts()) {
    if (event->matches(s.key)) {
      code = s.code;
      sends = s.sends;
      break;
    }
  }
  if (!code) {
    std::optional<DeviceKey> key = map_event(event->key(), QString());
    if (!key || key->kind != DeviceKey::Kind::Key) return false;
    code = key->code;
  }
  // Releases that belong to auto-repeat are consumed but not passed on, as the key is still held
  // down.
  if (!event->isAutoRepeat() && sends) release(*code);
  return true;
}

// Accepting the override makes Qt deliver the combination as an ordinary key press instead of
// triggering an application shortcut.
bool swallow_shortcut_override(QEvent* event) {
  if (!event || event->type() != QEvent::ShortcutOverride) return false;
  event->accept();
  return true;
}

// Each function holds its own reference to the handler, so a job still running keeps it alive
// after the batcher is gone.
KeyDevice handler_key_device(std::shared_ptr<ADBHandler> handler) {
  KeyDevice d;
  d.text = [handler](const QString& text, std::optional<long long> display) -> std::optional<QString> {
    return screen::command_error(handler->input_text(text, DisplayArg(display), true),
                                 QStringLiteral("text was rejected by the device"));
  };
  d.key = [handler](int code, int count, std::optional<long long> display) -> std::optional<QString> {
    const QString rejected = QStringLiteral("keyevent %1 was rejected by the device").arg(code);
    if (count <= 1) return screen::command_error(handler->keyevent(code, false, DisplayArg(display), true), rejected);
    // Several presses become one call with the code repeated: code 67 with count 3 sends 67, 67,
    // 67.
    std::vector<KeyArg> keys(static_cast<std::size_t>(count), KeyArg(code));
    return screen::command_error(handler->keyevents(keys, DisplayArg(display), true), rejected);
  };
  return d;
}

KeyBatcher::KeyBatcher(KeyDevice device, DeviceCommandDispatcher* dispatcher, DisplaySource display, QObject* parent)
    : QObject(parent),
      device_(std::move(device)),
      dispatcher_(dispatcher),
      display_(std::move(display)),
      shared_(std::make_shared<Shared>()) {
  timer_.setSingleShot(true);
  timer_.setInterval(TEXT_BATCH_MS);
  connect(&timer_, &QTimer::timeout, this, &KeyBatcher::flush);
}

KeyBatcher::KeyBatcher(std::shared_ptr<ADBHandler> handler, DeviceCommandDispatcher* dispatcher, DisplaySource display,
                       QObject* parent)
    : KeyBatcher(handler_key_device(std::move(handler)), dispatcher, std::move(display), parent) {}

KeyBatcher::~KeyBatcher() { stop(); }

// Display 0 is reported as no display, so commands for it name none.
std::optional<long long> KeyBatcher::display_id() const {
  if (!display_) return std::nullopt;
  std::optional<long long> id = display_();
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// The caller must hold the mutex. Only the newest command qualifies, and only while the
// dispatcher's submitted value still equals its mark; otherwise new input would overtake whatever
// was submitted in between.
KeyBatcher::CommandPtr KeyBatcher::candidate_locked() const {
  if (shared_->commands.empty() || !dispatcher_) return nullptr;
  CommandPtr last = shared_->commands.back();
  if (last->started || last->cancelled || !last->mark || *last->mark != dispatcher_->submitted) return nullptr;
  return last;
}

void KeyBatcher::push(const DeviceKey& key, bool auto_repeat) {
  if (closed_) return;
  if (key.kind == DeviceKey::Kind::Text) {
    if (key.text.isEmpty()) return;
    if (auto_repeat) {
      bool live_text = !pending_.isEmpty();
      {
        std::lock_guard lock(shared_->mutex);
        for (const CommandPtr& c : shared_->commands)
          if (c->kind == DeviceKey::Kind::Text && !c->cancelled) live_text = true;
      }
      // A held letter adds nothing while earlier text is still unsent or running, so repeats
      // cannot pile up on a slow device.
      if (live_text) return;
    }
    // Started by the first character only and not restarted by later ones, so steady typing still
    // goes out at every interval.
    if (pending_.isEmpty()) timer_.start();
    pending_ += key.text;
    return;
  }
  // Typed text must go first: "ab" followed by Backspace is queued as the text "ab", then key 67.
  flush();
  auto command = std::make_shared<Command>();
  command->kind = DeviceKey::Kind::Key;
  command->code = key.code;
  if (auto_repeat) {
    {
      std::lock_guard lock(shared_->mutex);
      for (const CommandPtr& c : shared_->commands)
        if (c->kind == DeviceKey::Kind::Key && c->code == key.code && !c->cancelled) return;
    }
    command->repeat = true;
    queue(command);
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    if (CommandPtr c = candidate_locked();
        c && c->kind == DeviceKey::Kind::Key && c->code == key.code && c->count < MAX_KEYS_PER_CALL) {
      c->count += 1;
      // The command now contains a real press, so release must no longer cancel it.
      c->repeat = false;
      return;
    }
  }
  queue(command);
}

void KeyBatcher::flush() {
  timer_.stop();
  const QString text = pending_;
  pending_.clear();
  if (text.isEmpty() || closed_) return;
  {
    std::lock_guard lock(shared_->mutex);
    // Text "hel" still waiting in the queue takes in "lo" and goes out as "hello" in a single
    // call.
    if (CommandPtr c = candidate_locked(); c && c->kind == DeviceKey::Kind::Text) {
      c->text += text;
      return;
    }
  }
  auto command = std::make_shared<Command>();
  command->kind = DeviceKey::Kind::Text;
  command->text = text;
  queue(command);
}

// Withdraws repeats that have not started, so a held arrow stops soon after it is let go. Real
// presses stay, and a cancelled command remains listed until its job reports back as skipped.
void KeyBatcher::release(int code) {
  std::lock_guard lock(shared_->mutex);
  for (const CommandPtr& c : shared_->commands)
    if (c->kind == DeviceKey::Kind::Key && c->code == code && c->repeat && !c->started) c->cancelled = true;
}

// May be called repeatedly. It does not wait for a running job; the shared state outlives the
// batcher because each job holds a reference to it.
void KeyBatcher::stop() {
  closed_ = true;
  timer_.stop();
  pending_.clear();
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  for (const CommandPtr& c : shared_->commands)
    if (!c->started) c->cancelled = true;
}

void KeyBatcher::queue(CommandPtr command) {
  {
    std::lock_guard lock(shared_->mutex);
    int waiting = 0;
    for (const CommandPtr& c : shared_->commands)
      if (!c->started && !c->cancelled) ++waiting;
    // Running and cancelled commands do not count towards the limit. The warning appears once per
    // backlog, and remove re-arms it when the list empties.
    if (waiting >= MAX_PENDING) {
      if (!warned_) {
        warned_ = true;
        Q_EMIT note(
            QStringLiteral("[WARNING] device keyboard: the device is not keeping up, so some keys were dropped"));
      }
      return;
    }
    shared_->commands.push_back(command);
  }
  // Read here rather than in the job, so the command goes to the display chosen when it was
  // queued.
  const std::optional<long long> display = display_id();
  if (!dispatcher_) {
    completed(command, DeviceCommandDispatcher::CLOSING, false);
    return;
  }
  auto shared = shared_;
  KeyDevice device = device_;
  QPointer<KeyBatcher> self(this);
  // What became of a command on the device: skipped (cancelled or closed
  // before its turn), or sent, with the device's refusal if any.
  struct Sent {
    bool skipped = false;
    std::optional<QString> error;
  };
  auto work = [shared, command, device, display]() -> Sent {
    DeviceKey::Kind kind;
    int code = 0, count = 1;
    QString text;
    {
      // Marking the command started and copying its content under one lock closes it to merging
      // and cancelling. The device call comes after the lock is released, so a slow device does
      // not block push.
      std::lock_guard lock(shared->mutex);
      if (command->cancelled || shared->closed) return Sent{true, std::nullopt};
      command->started = true;
      kind = command->kind;
      code = command->code;
      count = command->count;
      text = command->text;
    }
    std::optional<QString> error =
        kind == DeviceKey::Kind::Text ? device.text(text, display) : device.key(code, count, display);
    return Sent{false, error};
  };
  CommandSubmitOptions<Sent> options;
  options.priority = 0;
  options.receiver = this;
  options.on_done = [self, command](const Sent& sent) {
    if (!self) return;
    if (sent.skipped) {
      self->completed(command, std::nullopt, true);
      return;
    }
    self->completed(command, sent.error, false);
  };
  options.on_fail = [self, command](const QString& message) {
    if (self) self->completed(command, message, false);
  };
  if (dispatcher_->submit(std::move(work), std::move(options))) {
    // Until the mark is set, candidate_locked turns the command down, so nothing merges into one
    // whose submit was refused.
    std::lock_guard lock(shared_->mutex);
    command->mark = dispatcher_->submitted;
  }
}

void KeyBatcher::remove(const CommandPtr& command) {
  std::lock_guard lock(shared_->mutex);
  shared_->commands.remove(command);
  if (shared_->commands.empty()) warned_ = false;
}

void KeyBatcher::completed(const CommandPtr& command, const std::optional<QString>& error, bool skipped) {
  // Removed on every outcome, even silent ones; a command left listed would keep blocking repeats
  // of its key.
  remove(command);
  if (skipped || closed_ || !error) return;
  Q_EMIT note(QStringLiteral("[WARNING] device keyboard: ") + *error);
}

std::vector<KeyBatcher::Snapshot> KeyBatcher::live() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<Snapshot> out;
  for (const CommandPtr& c : shared_->commands)
    out.push_back({c->kind, c->code, c->count, c->text, c->repeat, c->started, c->cancelled});
  return out;
}

}  // namespace velmora::gui
