// The screen from the command line: screenshots, recordings, the display
// list and scrcpy mirroring.
#include <QStringList>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"
#include "velmora/core/scrcpy.h"
#include "velmora/interrupt.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;
using namespace std::chrono_literals;

namespace {

// Gives the display number as text, the form the screenshot and recording calls take. Without the
// option the result stays empty instead of becoming "0", so the handler can tell "not given" from
// display 0.
std::optional<QString> display_arg(const ParsedArgs& args) {
  const auto n = args.integer("display");
  return n ? std::optional<QString>(QString::number(*n)) : std::nullopt;
}

// Copies the parsed arguments field by field without checking them. Options that were not given
// stay empty, which keeps them distinct from a zero or an empty text.
ScrcpyOptions scrcpy_options(const ParsedArgs& a) {
  ScrcpyOptions o;
  o.max_size = a.integer("max_size");
  o.bit_rate = text_arg(a, "bit_rate");
  o.max_fps = a.integer("max_fps");
  o.display_id = a.integer("display_id");
  o.video_codec = text_arg(a, "video_codec");
  o.render_driver = text_arg(a, "render_driver");
  o.crop = text_arg(a, "crop");
  o.keyboard_mode = text_arg(a, "keyboard");
  o.force_adb_forward = a.flag("force_adb_forward");
  o.no_audio = a.flag("no_audio");
  o.audio_source = text_arg(a, "audio_source");
  o.audio_codec = text_arg(a, "audio_codec");
  o.audio_bit_rate = text_arg(a, "audio_bit_rate");
  o.audio_buffer = a.integer("audio_buffer");
  o.audio_output_buffer = a.integer("audio_output_buffer");
  o.audio_dup = a.flag("audio_dup");
  o.record = text_arg(a, "record");
  o.record_format = text_arg(a, "record_format");
  o.no_playback = a.flag("no_playback");
  o.turn_screen_off = a.flag("turn_screen_off");
  // The one inverted flag: the device is kept awake unless the user asks otherwise.
  o.stay_awake = !a.flag("no_stay_awake");
  o.show_touches = a.flag("show_touches");
  o.no_control = a.flag("no_control");
  o.fullscreen = a.flag("fullscreen");
  o.always_on_top = a.flag("always_on_top");
  o.window_borderless = a.flag("window_borderless");
  o.window_title = text_arg(a, "window_title");
  o.video_source = text_arg(a, "video_source");
  o.camera_facing = text_arg(a, "camera_facing");
  o.camera_size = text_arg(a, "camera_size");
  return o;
}

// What the recording worker and the waiting command share.
struct RecordState {
  // Set by the waiting command on the first Ctrl+C. The recording sees it through the `stop_event`
  // pointers, and the worker reads it to tell a requested stop from another interruption.
  StopEvent stop{false};
  std::mutex mutex;
  QStringList parts;                 // appended by the worker only
  // Stays empty when the recording ends by an exception; the command then falls back on `parts`.
  std::optional<QStringList> paths;  // the worker's result
  std::exception_ptr failure;        // the worker's failure
  // Set last by the worker, after its result or failure is stored, so the waiting loop can end on
  // it alone.
  std::atomic<bool> done{false};
};

void name_this_thread(const char* name) { platform::set_thread_name(name); }

// Needs a non-null exception, as rethrowing a null one is undefined; the callers test `failure`
// first. UserInterrupt has a handler of its own, which gives it a fixed text.
QString error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return QString::fromUtf8(x.what());
  } catch (const UserInterrupt&) {
    return QStringLiteral("interrupted");
  } catch (...) {
    return QStringLiteral("unexpected failure");
  }
}

}  // namespace

int cmd_screenshot(CommandContext& ctx) {
  const auto path = text_arg(ctx.args, "path");
  const auto value = ctx.handler->screenshot(path, display_arg(ctx.args)).unwrap();
  // Takes the QString out of the result, the path that saved() then reports.
  saved(std::get<QString>(value));
  return 0;
}

int cmd_displays(CommandContext& ctx) {
  const QString method = text_arg(ctx.args, "method").value_or(QStringLiteral("auto"));
  const DisplayList displays = ctx.handler->list_displays(method).unwrap();
  if (json_mode()) {
    util::Json list = util::Json::array();
    for (const auto& d : displays) list.push_back(d.to_json());
    print_json(list);
    return 0;
  }
  // A notice rather than a result, so it goes to standard error and the exit code stays 0. Under
  // --json an empty list has already been printed as [].
  if (displays.empty()) {
    say(std::string_view("The device reported no displays."), true);
    return 0;
  }
  // Display 0 of size "1080x2400" without a name gives "  0", two blanks and the size
  // right-aligned in ten columns. The blanks meant to precede the name are then trimmed from the
  // end.
  for (const auto& d : displays) {
    QString line = QString::number(d.id).rightJustified(3, u' ') + QStringLiteral("  ") +
                   (d.size.isEmpty() ? QStringLiteral("?") : d.size).rightJustified(10, u' ') + QStringLiteral("  ") +
                   d.name.value_or(QString());
    while (line.endsWith(u' ')) line.chop(1);
    say(device_text(line));
  }
  return 0;
}

int cmd_scrcpy(CommandContext& ctx) {
  ADBHandler& h = *ctx.handler;
  const ADBConfig cfg = h.config_snapshot();
  // Connects first only when a device address is configured and the configuration does not name a
  // remote server. A failed connection is just a warning, and the launch below is still tried.
  if (cfg.host && !cfg.host->isEmpty() && !cfg.is_remote_server()) {
    const auto r = h.connect_tcp(*cfg.host, cfg.port, true);
    if (!r.success) say(QStringLiteral("Warning: ") + error_message(r.error), true);
  }
  const ScrcpyOptions options = scrcpy_options(ctx.args);
  std::shared_ptr<ScrcpySession> session =
      h.mirror(options, ctx.args.flag("compat"), text_arg(ctx.args, "log")).unwrap();
  if (json_mode()) {
    util::Json j = util::Json::object();
    j["pid"] = session->pid();
    result(j);
  } else {
    say(QStringLiteral("scrcpy launched (pid %1). Close its window to end.").arg(session->pid()));
  }
  // detach() has to come before the return: the session is released there, and a session still
  // attached takes scrcpy down with it.
  if (!ctx.args.flag("wait")) {
    session->detach();  // scrcpy runs on after this command
    return 0;
  }
  // Waits in slices so that Ctrl+C is noticed; leaving stops scrcpy cleanly.
  while (true) {
    // Throwing from here unwinds the function and releases the session, which ends scrcpy.
    throw_if_interrupted();
    try {
      // A timeout only says that scrcpy is still running after 0.2 seconds, so it is swallowed and
      // the loop goes round again. Once scrcpy ends, its exit code becomes the command's.
      return session->wait(Seconds::decimal(0.2));
    } catch (const ADBTimeoutError&) {
    }
  }
}

int cmd_record(CommandContext& ctx) {
  const ParsedArgs& a = ctx.args;
  const QString path = text_arg(a, "path").value_or(QString());
  const bool continuous = a.flag("continuous");
  // Shared, not local, because the worker is detached: after a second Ctrl+C this function is gone
  // while the worker may still write to the state. The worker's copies of this pointer and of the
  // handler keep both alive.
  auto state = std::make_shared<RecordState>();
  std::shared_ptr<ADBHandler> handler = ctx.handler;

  RecordOptions ro;
  // Applies to a single recording only; the continuous mode has no total limit here and runs until
  // it is stopped.
  ro.time_limit = static_cast<double>(a.integer("time_limit").value_or(30));
  ro.size = text_arg(a, "size");
  ro.bit_rate = text_arg(a, "bit_rate");
  ro.display_id = display_arg(a);
  // A bare pointer into the shared state. It stays valid because the worker's closure, which holds
  // these options, also holds `state`.
  ro.stop_event = &state->stop;
  ContinuousRecordOptions co;
  // The 3 minutes named in the start message below; the two must change together.
  co.part_seconds = 180;
  co.size = ro.size;
  co.bit_rate = ro.bit_rate;
  co.display_id = ro.display_id;
  co.stop_event = &state->stop;
  // Records each finished part at once, so that parts already saved can still be reported if a
  // later one fails. The lock is needed because the command reads the same list.
  co.on_part = [state](const QString& p) {
    std::lock_guard lock(state->mutex);
    state->parts << p;
  };

  // The worker does not keep the process alive: a second Ctrl+C ends the
  // command without waiting for it.
  std::thread([state, handler, path, continuous, ro, co] {
    name_this_thread("velmora-record");
    try {
      // A single recording is wrapped in a one-element list, so the rest handles both modes alike.
      // The mutex is taken only after the recording returns: on_part locks it too, and holding it
      // here would deadlock at the first part.
      QStringList paths = continuous ? handler->screen_record_continuous(path, co).unwrap()
                                     : QStringList{handler->screen_record(path, ro).unwrap()};
      std::lock_guard lock(state->mutex);
      state->paths = std::move(paths);
    } catch (const UserInterrupt&) {
      // The Ctrl+C that stops the recording also cancels a device command
      // that was running at that moment (a part starting, say). When the
      // stop follows, the parts saved so far are the result.
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (!state->stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
      std::lock_guard lock(state->mutex);
      // The waiting loop polls every 200 ms, so this exception can arrive before `stop` is set;
      // the wait above bridges that gap. With a stop and two saved parts no failure is stored, and
      // the command reports both and returns 0. Without a stop, or with nothing saved, the
      // interruption counts as the failure.
      if (!state->stop || state->parts.isEmpty()) state->failure = std::current_exception();
    } catch (...) {
      std::lock_guard lock(state->mutex);
      state->failure = std::current_exception();
    }
    state->done = true;
  }).detach();

  // Sent to standard error, so that standard output under --json carries nothing but the final
  // document.
  say(continuous ? std::string_view("Recording in 3-minute parts\u2026 press Ctrl+C to stop.")
                 : std::string_view("Recording\u2026 press Ctrl+C to stop early."),
      true);
  bool stopping = false;
  while (!state->done) {
    std::this_thread::sleep_for(200ms);
    if (interrupt_requested()) {
      // The second Ctrl+C gives up at once and leaves the detached worker behind. This works only
      // because the first one was cleared, so a flag seen now is a new key press.
      if (stopping) throw UserInterrupt();
      stopping = true;
      // The recording's own device commands must not see this Ctrl+C.
      clear_interrupt();
      say(std::string_view("\nStopping the recording and saving it\u2026"), true);
      // Raised only after the interrupt flag is cleared, so that the device commands that finish
      // the recording do not start under a pending Ctrl+C.
      state->stop = true;
    }
  }
  std::lock_guard lock(state->mutex);
  // The worker's full result if there is one, otherwise the parts collected before it failed.
  const QStringList paths = state->paths.value_or(state->parts);
  // An exception leaves the command only when nothing was saved. If a third part fails after two
  // good ones, both paths are still printed along with the error, and the exit code is 1.
  if (state->failure && paths.isEmpty()) std::rethrow_exception(state->failure);
  if (json_mode()) {
    util::Json j = util::Json::object();
    // False with a non-empty `paths` therefore marks a partial recording, not a total loss.
    j["ok"] = !state->failure;
    util::Json list = util::Json::array();
    for (const auto& p : paths) list.push_back(ss(p));
    j["paths"] = list;
    if (state->failure) j["error"] = ss(error_text(state->failure));
    print_json(j);
  } else {
    for (const auto& p : paths) say(QStringLiteral("Saved ") + p);
    if (state->failure) say(QStringLiteral("ERROR: ") + error_text(state->failure), true);
  }
  return state->failure ? 1 : 0;
}

}  // namespace velmora::cli
