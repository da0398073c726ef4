#include "velmora/gui/toolkit/error_hooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include "velmora/config.h"
#include "velmora/exceptions.h"

namespace velmora::gui {

namespace {

constexpr const char* ERROR_BOX_TITLE = "Velmora — error";

// ---- the hook's view of the main window and the error box (UI thread) ----
struct HookState {
  QPointer<QWidget> window;
  std::function<void(const QString&)> append_to_log;
  QPointer<QMessageBox> box;
  int errors_since = 0;
};
HookState& hook_state() {
  static HookState* state = new HookState;  // never destroyed: hooks may run at exit
  return *state;
}

bool on_ui_thread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void on_error_box_closed() {
  hook_state().box = nullptr;
  hook_state().errors_since = 0;
}

// Steps of the full hook that touch widgets.
void show_on_ui(const QString& report, const QString& type, const QString& message) {
  try {
    HookState& s = hook_state();
    if (s.window && s.append_to_log) {
      QString text = report;
      while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
      s.append_to_log(QStringLiteral("[ERROR] Unexpected error:\n") + text);
    }
  } catch (...) {
    // The dock line is a convenience; crash.log holds the report.
  }
  try {
    show_error_popup(type, message);
  } catch (...) {
    // The box could not be made or shown: crash.log says so.
    const auto e = std::current_exception();
    crash_log(QStringLiteral("[excepthook] could not show the error popup: ") + error_line(e));
  }
}

}  // namespace

QString user_dir() {
  static const QString dir = user_path(QStringList{});
  return dir;
}

void crash_log(const QString& text, const QString& dir) noexcept {
  try {
    QDir().mkpath(dir);
    QFile f(QDir(dir).filePath(QStringLiteral("crash.log")));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    f.write((text + QLatin1Char('\n')).toUtf8());
    f.close();
  } catch (...) {
    // Nothing leaves a crash hook, not even a failed allocation: the entry
    // is lost instead.
  }
}

QString error_report(std::exception_ptr error, const QString& where) {
  QString report = error_line(error);
  if (!where.isEmpty()) report += QLatin1Char('\n') + where;
  return report;
}

void report_unexpected_error(std::exception_ptr error, const QString& where) noexcept {
  try {
    const QString report = error_report(error, where);
    crash_log(report);
    const QString type = error_type_name(error);
    const QString message = error_message(error);
    auto* app = QCoreApplication::instance();
    if (!app) return;
    if (on_ui_thread())
      show_on_ui(report, type, message);
    else
      QMetaObject::invokeMethod(
          app, [report, type, message] { show_on_ui(report, type, message); }, Qt::QueuedConnection);
  } catch (...) {
    // A report that cannot even be put together (memory): the hook gives up
    // quietly rather than throw from where it was called.
  }
}

void report_background_error(std::exception_ptr error) noexcept {
  try {
    crash_log(QStringLiteral("[background thread] ") + error_report(error));
  } catch (...) {
    // As above: a report that cannot be put together is dropped.
  }
}

bool guarded(GuardMode mode, const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    // Whatever the body threw, of any type: the mode's hook reports it.
    if (mode == GuardMode::Full)
      report_unexpected_error(std::current_exception());
    else
      report_background_error(std::current_exception());
    return false;
  }
}

void set_main_window(QWidget* window, std::function<void(const QString&)> append_to_log) {
  hook_state().window = window;
  hook_state().append_to_log = std::move(append_to_log);
}

void show_error_popup(const QString& type, const QString& message) {
  HookState& s = hook_state();
  if (s.box && s.box->isVisible()) {
    s.errors_since += 1;
    s.box->setInformativeText(QStringLiteral("%1 more error(s) since — details are in the log.").arg(s.errors_since));
    return;
  }
  s.box = nullptr;
  s.errors_since = 0;
  auto* box = new QMessageBox(
      QMessageBox::Warning, QString::fromUtf8(ERROR_BOX_TITLE),
      type + QStringLiteral(": ") + message + QStringLiteral("\n\nThe app stayed open; details are in the log."),
      QMessageBox::Ok, s.window.data());
  // The message comes from anywhere (device output, file names).
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QMessageBox::finished, box, [] { on_error_box_closed(); });
  s.box = box;
  box->show();
}

QMessageBox* error_box() {
  HookState& s = hook_state();
  return s.box && s.box->isVisible() ? s.box.data() : nullptr;
}

int errors_since() noexcept { return hook_state().errors_since; }

}  // namespace velmora::gui
