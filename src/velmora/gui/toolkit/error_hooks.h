#pragma once
// The process-wide handling of unexpected errors: they never end the
// application.
//
// An error escaping an event handler (the application object's event
// delivery catches it), a guarded slot or a Qt worker's run() goes to the
// full hook: its report is appended to ~/.velmora/crash.log on the thread
// where it happened, then, on the UI thread, "[ERROR] Unexpected error:" and
// the report go to the log dock and one non-modal error box shows it (later
// errors only count in it). An error escaping a plain background thread is
// only appended to crash.log, prefixed "[background thread] ". guarded() is
// the one guard for both.
//
// Threads: the hooks and guarded() may run on any thread; the error box, its
// count and set_main_window() belong to the UI thread.
#include <QString>
#include <concepts>
#include <exception>
#include <functional>
#include <utility>

class QMessageBox;
class QWidget;

namespace velmora::gui {

// ~/.velmora, worked out once per process on first use: the crash log and
// the start-up's own files live there.
QString user_dir();

// Appends `text` and a newline to crash.log in `dir` (UTF-8), creating the
// folder when missing; every failure is ignored.
void crash_log(const QString& text, const QString& dir = user_dir()) noexcept;

// The error's type name, ": ", its message, and where it was caught when
// that is known ("  while delivering ...").
QString error_report(std::exception_ptr error, const QString& where = QString());

// The full hook: crash.log on the calling thread; the log-dock line and the
// error box on the UI thread (queued from any other thread).
void report_unexpected_error(std::exception_ptr error, const QString& where = QString()) noexcept;
// The plain-thread hook: crash.log only, "[background thread] " first.
void report_background_error(std::exception_ptr error) noexcept;

enum class GuardMode {
  Full,        // event-loop handlers, slots, Qt workers' run()
  Background,  // plain threads (std::thread and the like)
};
// Runs `body`; whatever it throws goes to the mode's hook and stops here.
// True when the body ended normally.
bool guarded(GuardMode mode, const std::function<void()>& body) noexcept;

// A slot that reports what it throws to the full hook instead of letting it
// unwind through Qt: connect(button, &QPushButton::clicked, guard_slot([] {...})).
template <class F>
auto guard_slot(F f) {
  // Constrained, so that Qt can tell how many of a signal's arguments it takes.
  return [f = std::move(f)](auto&&... args) requires std::invocable<const F&, decltype(args)...> {
    guarded(GuardMode::Full, [&] { f(std::forward<decltype(args)>(args)...); });
  };
}

// The main window as the hook sees it: the parent of the error box and the
// log dock's append. Set by the start-up once the window is built; nullptr
// and an empty appender forget it.
void set_main_window(QWidget* window, std::function<void(const QString&)> append_to_log);

// The error box: shows "<type>: <message>" and the note that the app stayed
// open, or, while one is open, counts one more error in its informative text.
void show_error_popup(const QString& type, const QString& message);
// The open error box (nullptr when none) and the errors counted into it.
QMessageBox* error_box();
int errors_since() noexcept;

}  // namespace velmora::gui
