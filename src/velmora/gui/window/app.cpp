#include "velmora/gui/window/app.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "velmora/config.h"
#include "velmora/exceptions.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/host/desktop_launch.h"
#include "velmora/platform/console.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"
#include "velmora/results.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"
#include "velmora/tools/update.h"
#include "velmora/util/log.h"
#include "velmora/winrm/client.h"
#include "velmora/winrm/ntlm.h"
#include "velmora/winrm/soap.h"
#include "velmora/winrm/transport.h"

namespace velmora::gui {

namespace {

constexpr const char* APP_USER_MODEL_ID = "Velmora.DeviceToolkit";
constexpr const char* INSTANCE_MUTEX = "Local\\Velmora-GUI";

// ---- the single-instance lock (UI thread) ----
struct InstanceLock {
  std::unique_ptr<QLockFile> file;
  std::intptr_t mutex = 0;
  bool has_mutex = false;
};
InstanceLock& instance_lock() {
  static InstanceLock* lock = new InstanceLock;
  return *lock;
}

// ---- the warm-up thread ----
// SIGTERM or SIGHUP that asked the application to end (0: none). Lock-free,
// so that the signal handler may set it.
std::atomic<int> g_ending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Of internal linkage, not extern "C": in `velmora gui` this code is a module
// bound to the command line's program, whose own handler must not take its
// place.
void on_gui_ending_signal(int sig) {
  int none = 0;
  g_ending_signal.compare_exchange_strong(none, sig);
}

std::atomic<bool>& warmup_running() {
  static std::atomic<bool> running{false};
  return running;
}

// ---- the debug log ----
std::mutex& logging_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<log::Sink>& installed_sink() {
  static auto* sink = new std::shared_ptr<log::Sink>;
  return *sink;
}

QString where_text(const char* receiver_class, const QString& receiver_name, int event_type) {
  QString text =
      QStringLiteral("  while delivering event %1 to %2").arg(event_type).arg(QString::fromUtf8(receiver_class));
  if (!receiver_name.isEmpty()) text += QStringLiteral(" '%1'").arg(receiver_name);
  return text;
}

// Waits for the main window's first exposure; then, while it still asks to
// be maximised and no window manager frames it, gives it the screen's room.
class MaximiseWithoutManager final : public QObject {
 public:
  MaximiseWithoutManager(QWidget& window, QWindow& handle) : QObject(&window), window_(&window) {
    handle.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* handle = qobject_cast<QWindow*>(watched);
    if (event->type() != QEvent::Expose || !handle || !handle->isExposed()) return false;
    handle->removeEventFilter(this);
    deleteLater();
    // After the exposure has been handled: a window manager has framed the
    // window by then, or there is none.
    QTimer::singleShot(0, window_, [window = window_] {
      if (!window || !window->isMaximized() || window->frameGeometry() != window->geometry()) return;
      const QWindow* shown = window->windowHandle();
      if (QScreen* screen = shown ? shown->screen() : nullptr) {
        const QRect room = screen->availableGeometry();
        if (window->geometry() != room) window->setGeometry(room);
      }
    });
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  // Named before delivery: the handler may delete the receiver.
  const char* cls = receiver ? receiver->metaObject()->className() : "nothing";
  const QString name = receiver ? receiver->objectName() : QString();
  const int type = event ? static_cast<int>(event->type()) : 0;
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Whatever an event handler threw, of any type: reported, and the loop
    // goes on.
    report_unexpected_error(std::current_exception(), where_text(cls, name, type));
    return false;
  }
}

// ---------------------------------------------------------------------------

void show_maximised(QWidget& window) {
  window.showMaximized();
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  if (QWindow* handle = window.windowHandle(); handle && !handle->isExposed())
    new MaximiseWithoutManager(window, *handle);
}

void show_already_running() {
  prompter().message(nullptr, QMessageBox::Information, QString::fromUtf8(ALREADY_RUNNING_TITLE),
                     QString::fromUtf8(ALREADY_RUNNING_TEXT), QMessageBox::Ok, QMessageBox::Ok, false);
}

bool acquire_instance_lock(const QString& dir) {
  InstanceLock& held = instance_lock();
  if (held.file || held.has_mutex) return true;  // this process holds it already
  try {
    const auto attempt = platform::app_shell_service().create_instance_mutex(INSTANCE_MUTEX);
    using Kind = platform::AppShellService::MutexAttempt::Kind;
    if (attempt.kind == Kind::AlreadyExists) {
      show_already_running();
      return false;
    }
    if (attempt.kind == Kind::Owned) {
      held.mutex = attempt.handle;
      held.has_mutex = true;
    }
  } catch (...) {
    // No mutex: the lock file alone decides.
  }
  bool usable = QDir().mkpath(dir);
  if (usable) {
    auto lock = std::make_unique<QLockFile>(QDir(dir).filePath(QStringLiteral("velmora-gui.lock")));
    lock->setStaleLockTime(10000);
    bool locked = lock->tryLock(100);
    if (!locked && lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile())
      locked = lock->tryLock(100);
    if (locked) {
      held.file = std::move(lock);
      return true;
    }
    // Held by another instance, or a lock file that cannot be used at all.
    usable = lock->error() == QLockFile::LockFailedError;
  }
  if (!usable) return true;  // go on without a lock file, keeping the mutex
  if (held.has_mutex) {
    platform::app_shell_service().close_instance_mutex(held.mutex);
    held.has_mutex = false;
    held.mutex = 0;
  }
  show_already_running();
  return false;
}

void release_instance_lock() noexcept {
  InstanceLock& held = instance_lock();
  if (held.file) held.file->unlock();
  held.file.reset();
  if (held.has_mutex) {
    try {
      platform::app_shell_service().close_instance_mutex(held.mutex);
    } catch (...) {
      // The system's own failure to close the handle: the mutex goes with
      // the process anyway.
    }
    held.has_mutex = false;
    held.mutex = 0;
  }
}

bool holds_instance_lock() noexcept {
  const InstanceLock& held = instance_lock();
  return held.file != nullptr || held.has_mutex;
}

void prewarm_adb_server() noexcept {
  bool expected = false;
  if (!warmup_running().compare_exchange_strong(expected, true)) return;
  try {
    std::thread([] {
      guarded(GuardMode::Background, [] {
        platform::set_thread_name("Velmora-early-server-start");
        try {
          const auto adb = gui_adb_path();
          ensure_adb_server(adb ? std::optional<std::string>(adb->toStdString()) : std::nullopt, Seconds::decimal(2.5));
        } catch (...) {
          // The main window confirms the server itself and reports there.
        }
      });
      warmup_running() = false;
    }).detach();
  } catch (...) {
    // std::system_error when no thread can be started: no warm-up, and the
    // main window starts the server itself.
    warmup_running() = false;
  }
}

bool prewarm_running() noexcept { return warmup_running().load(); }

bool install_app_logging(const QString& dir) noexcept {
  try {
    std::lock_guard lock(logging_mutex());
    auto& root = log::Logger::get("velmora");
    if (installed_sink()) return true;
    if (!QDir().mkpath(dir)) return false;
    const QString path = QDir(dir).filePath(QStringLiteral("velmora.log"));
    auto sink =
        std::make_shared<log::RotatingFileSink>(QFile::encodeName(path).toStdString(), LOG_MAX_BYTES, LOG_BACKUPS);
    root.set_level(log::Level::Debug);
    root.add_sink(sink);
    installed_sink() = sink;
    return true;
  } catch (...) {
    // The log file that cannot be opened, the sink or the logger failing:
    // the application goes on without a debug log.
    return false;
  }
}

void first_run_tasks(const QString& dir) noexcept {
  try {
    settings::load();
    if (!QDir().mkpath(dir)) return;
    const QString marker = QDir(dir).filePath(QStringLiteral("first-run-done"));
    if (QFileInfo::exists(marker)) return;
    QFile f(marker);
    if (f.open(QIODevice::WriteOnly)) f.write("1");
  } catch (...) {
    // Unreadable settings above all: the marker is a courtesy and never
    // stops the start.
  }
}

void sweep_stale_logs(const QString& dir, const QDateTime& now) {
  // A file that cannot be examined or removed is skipped: Qt reports it by
  // value, never by throwing.
  const QDateTime cutoff = now.addSecs(-STALE_LOG_SECONDS);
  const QDir logs(QDir(dir).filePath(QStringLiteral("logs")));
  const auto files = logs.entryInfoList({QStringLiteral("velmora-*.log")}, QDir::Files | QDir::Hidden);
  for (const QFileInfo& info : files) {
    if (info.size() == 0 || info.lastModified() < cutoff) QFile::remove(info.absoluteFilePath());
  }
}

// ---------------------------------------------------------------------------

WinrmSelftest winrm_selftest() {
  auto expect = [](bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
  };
  WinrmSelftest t;
  t.components = {
      {QStringLiteral("winrm"),
       [expect] {
         expect(winrm::encode_powershell(QStringLiteral("a")) == QLatin1String("YQA="),
                "PowerShell encoding gives a wrong text");
       }},
      {QStringLiteral("http-transport"),
       [expect] {
         winrm::TransportOptions o;
         o.host = QStringLiteral("h");
         winrm::Transport transport(o, QStringLiteral("d\\u"), QStringLiteral("p"));
         expect(transport.url() == QLatin1String("http://h:5985/wsman"), "the transport builds a wrong address");
       }},
      {QStringLiteral("ntlm-auth"),
       [expect] {
         winrm::ntlm::Client client(QStringLiteral("d\\u"), QStringLiteral("p"));
         expect(client.negotiate().startsWith(QByteArray("NTLMSSP\0\1\0\0\0", 12)), "no NTLM NEGOTIATE message");
       }},
      {QStringLiteral("ntlm-messages"),
       [expect] {
         winrm::ntlm::AvPairs pairs = {{2, winrm::ntlm::utf16le(QStringLiteral("D"))}};
         const auto back = winrm::ntlm::parse_av_pairs(winrm::ntlm::serialize_av_pairs(pairs));
         expect(back.size() == 1 && back[0].id == 2 && back[0].value == pairs[0].value,
                "NTLM attribute pairs do not survive a round trip");
       }},
      {QStringLiteral("xml-reader"),
       [expect] {
         const QByteArray xml =
             "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
             "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\"><s:Body><w:SelectorSet>"
             "<w:Selector Name=\"ShellId\">S-1</w:Selector></w:SelectorSet></s:Body></s:Envelope>";
         expect(winrm::soap::parse_shell_id(xml) == QLatin1String("S-1"), "the XML reader misreads a reply");
       }},
      {QStringLiteral("hashing-tls"),
       [expect] {
         // MD4 (the NT hash) and HMAC-MD5 against known values.
         expect(winrm::ntlm::nt_hash(QStringLiteral("password")).toHex() == "8846f7eaee8fb117ad06bdd830b7586c",
                "MD4 gives a wrong digest");
         expect(winrm::ntlm::hmac_md5("Jefe", "what do ya want for nothing?").toHex() ==
                    "750c783e6ab0b503eaa86e310a5db738",
                "HMAC-MD5 gives a wrong digest");
       }},
  };
  t.build_session = [] {
    winrm::SessionOptions o;
    o.host = QStringLiteral("h");
    o.port = 5985;
    o.use_ssl = false;
    winrm::Session session(o, QStringLiteral("d\\u"), QStringLiteral("p"));
    if (session.endpoint() != QLatin1String("http://h:5985/wsman"))
      throw std::runtime_error("the session has a wrong endpoint");
  };
  return t;
}

int selftest_winrm(const WinrmSelftest& test, const QString& dir) {
  QStringList problems;
  QString client_error;
  for (std::size_t i = 0; i < test.components.size(); ++i) {
    const auto& probe = test.components[i];
    try {
      if (!probe.check) throw std::runtime_error("no check");
      probe.check();
    } catch (...) {
      // A probe reports a broken component by throwing: its message is the
      // problem's text.
      const QString error = error_message(std::current_exception());
      problems << probe.name + QStringLiteral(": ") + error;
      if (i == 0) client_error = error;
    }
  }
  QString session_note = QStringLiteral("session-build OK");
  try {
    if (!client_error.isNull()) throw std::runtime_error(client_error.toStdString());
    if (test.build_session) test.build_session();
  } catch (...) {
    // The session build's own failure, or the client's, reported as the
    // session note.
    session_note = QStringLiteral("session FAILED: ") + error_message(std::current_exception());
    problems << session_note;
  }
  const QString line = QStringLiteral("WINRM-SELFTEST: ") +
                       (problems.isEmpty() ? QStringLiteral("ALL OK | ") + session_note
                                           : QStringLiteral("PROBLEMS -> ") + problems.join(QStringLiteral(" || ")));
  // A file that cannot be written is ignored: standard error has the line.
  QDir().mkpath(dir);
  QFile f(QDir(dir).filePath(QStringLiteral("winrm-selftest.txt")));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write((line + QLatin1Char('\n')).toUtf8());
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
  return problems.isEmpty() ? 0 : 2;
}

QString cut_at_char_boundary(const QString& text, int max_chars) {
  int chars = 0;
  int i = 0;
  while (i < text.size() && chars < max_chars) {
    i += (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
    ++chars;
  }
  return text.left(i);
}

void fatal(const QString& message) {
  crash_log(message, QDir(QString::fromStdString(platform::home_dir())).filePath(QStringLiteral(".velmora")));
  // Only the native box: a Qt box would wait for someone to close it where
  // nobody sees it (a script, a remote session) while the terminal that
  // started the program learns nothing.
  bool boxed = false;
  try {
    boxed = platform::app_shell_service().show_native_error(
        FATAL_TITLE, cut_at_char_boundary(message, FATAL_BOX_CHARS).toStdString());
  } catch (...) {
    // A box that cannot be shown (no usable display, no user32): the
    // message goes to standard error instead.
    boxed = false;
  }
  if (!boxed) {
    const QByteArray bytes = (message + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
  }
}

// ---------------------------------------------------------------------------

int main(int& argc, char** argv, const StartupParts& parts) {
  platform::app_shell_service().set_app_user_model_id(APP_USER_MODEL_ID);
  std::unique_ptr<Application> own;
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) {
    own = std::make_unique<Application>(argc, argv);
    app = own.get();
  }
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
  const QString icon = QString::fromStdString(desktop::icon_path());
  if (QFileInfo(icon).isFile()) QApplication::setWindowIcon(QIcon(icon));

  if (!acquire_instance_lock()) return 0;
  struct Release {
    ~Release() { release_instance_lock(); }
  } release_on_exit;

  if (parts.prewarm_server) parts.prewarm_server();
  if (parts.apply_theme) parts.apply_theme(*app);
  install_app_logging();
  first_run_tasks();
  sweep_stale_logs();
  if (!parts.build_window) throw std::logic_error("no main window to show");
  auto [window, append] = parts.build_window();
  if (!window) throw std::runtime_error("the main window could not be built");
  set_main_window(window, std::move(append));
  show_maximised(*window);
  // SIGTERM and SIGHUP (kill, a service manager, a closed session) end the
  // application as closing its window does: the tabs close, their transfers
  // stop their adb children and remove what they staged, and the exit waits
  // for that before the process ends by the signal (exit_application).
  // The signal wakes the event loop through the seam's descriptor, so that
  // an idle window is not woken to look for it.
  platform::install_ending_handler(on_gui_ending_signal);
  std::unique_ptr<QSocketNotifier> ending_watch;
  const QPointer<QWidget> shown(window);
  if (const int wake = platform::ending_wake_descriptor(); wake >= 0) {
    ending_watch = std::make_unique<QSocketNotifier>(wake, QSocketNotifier::Read);
    QSocketNotifier* watch = ending_watch.get();
    QObject::connect(watch, &QSocketNotifier::activated, [watch, shown] {
      if (g_ending_signal.load() == 0) return;
      // Never drained: the application ends, and a later loop of this
      // process (none but in tests) ends as soon as it starts.
      watch->setEnabled(false);
      if (shown) shown->close();
      QCoreApplication::quit();
    });
  }
  const int code = QApplication::exec();
  return code;
}

bool selftest_requested() { return platform::getenv("VELMORA_SELFTEST").value_or("") == "winrm"; }

int run(int& argc, char** argv, const StartupParts& parts) {
  if (selftest_requested()) return selftest_winrm();
  std::unique_ptr<Application> own;
  try {
    if (!QCoreApplication::instance()) own = std::make_unique<Application>(argc, argv);
    return main(argc, argv, parts);
  } catch (...) {
    // Any failure before or after the event loop, of any type, is the
    // start-up failure report's.
    fatal(error_report(std::current_exception()));
    return 1;
  }
}

void finish_application(const std::function<void()>& relaunch) noexcept {
  release_instance_lock();
  try {
    settings::flush_pending();
  } catch (...) {
    // Settings that cannot be written now are lost; the exit goes on.
  }
  if (relaunch) guarded(GuardMode::Background, relaunch);
}

void start_scheduled_restart() {
  if (!update::relaunch_scheduled()) return;
  // Started here, not by the exit hook the update registered: the process
  // ends without running exit hooks.
  update::cancel_relaunch();
  update::relaunch();
}

void exit_application(int code, const std::function<void()>& relaunch) {
  // The window is gone; what its tabs still owe the adb server (a network
  // device's disconnect) gets a few seconds, and no adb launcher stays.
  wait_for_exit_work(EXIT_WORK_WAIT);
  stop_adb_launchers();
  finish_application(relaunch);
  std::fflush(stdout);
  std::fflush(stderr);
  // Ended by SIGTERM or SIGHUP: its children are gone now; end the way the
  // signal would have, so that the parent sees it.
  platform::reraise_with_default_action(g_ending_signal.load());
  // Workers parked at close and the 12 s warm-ups may still run: no static
  // destructor may pull their state away.
  std::quick_exit(code);
}

}  // namespace velmora::gui
