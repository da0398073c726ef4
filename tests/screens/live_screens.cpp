// The main window with the simulated head unit on its adb server: the
// sidebar's CONNECTED card, the badge and the pills; then the log dock after
// "Run a command on ALL devices…" (the answer comes through the prompt
// seam). The head unit joins the window's own server on port 5037, so these
// pictures are made only inside the private network namespace that
// scripts/screens makes as root; elsewhere they show the window without it.
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/gui/window/log_panel.h"
#include "velmora/gui/window/main_window.h"

namespace velmora::screens {
namespace {

bool in_private_network() {
  const char* mark = std::getenv("VELMORA_SCREENS_NETNS");
  return mark && QByteArray(mark) == "1";
}

// The simulated head unit, connected to this computer's adb server (the
// namespace's own) for as long as it lives.
class HeadUnit {
 public:
  HeadUnit() {
    if (!in_private_network()) return;
    device_.emplace(QStringLiteral("headunit"));
    if (!serial().isEmpty()) run_adb({QStringLiteral("connect"), serial()});
  }
  ~HeadUnit() {
    if (!serial().isEmpty()) run_adb({QStringLiteral("disconnect"), serial()});
  }
  HeadUnit(const HeadUnit&) = delete;
  HeadUnit& operator=(const HeadUnit&) = delete;
  QString serial() const { return device_ ? device_->serial() : QString(); }

 private:
  std::optional<SimulatedDevice> device_;
};

gui::MainWindow& main_of(QMainWindow& window) {
  auto* main = qobject_cast<gui::MainWindow*>(&window);
  if (!main) throw std::runtime_error("not the application's main window");
  return *main;
}

QString pill_text(QMainWindow& window, const QString& prefix) {
  for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("statusPill")))
    if (label->text().startsWith(prefix)) return label->text();
  return {};
}

// Waits until the head unit's row, the badge and both pills show it; says
// on standard error what is missing when they do not.
void wait_for_head_unit(gui::MainWindow& main, const HeadUnit& car, const char* picture) {
  if (car.serial().isEmpty()) {
    std::fprintf(stderr, "%s: no simulated head unit here; the picture shows the window without it\n", picture);
    return;
  }
  const bool shown = wait_for(
      [&] {
        QListWidget* list = main.live_list();
        return list->count() == 1 && list->item(0)->data(Qt::UserRole).toString() == car.serial() &&
               pill_text(main, QStringLiteral("ADB: ")) == QStringLiteral("ADB: ready") &&
               pill_text(main, QStringLiteral("Devices: ")) == QStringLiteral("Devices: 1 online");
      },
      20000);
  if (!shown) std::fprintf(stderr, "%s: the head unit did not show in time\n", picture);
}

VELMORA_SCREEN("sidebar-live", [](const QString& file) {
  with_main_window([&](QMainWindow& window) {
    HeadUnit car;
    gui::MainWindow& main = main_of(window);
    wait_for_head_unit(main, car, "sidebar-live");
    settle(300);
    grab_window_to(window, file);
  });
});

VELMORA_SCREEN("log-broadcast", [](const QString& file) {
  with_main_window([&](QMainWindow& window) {
    HeadUnit car;
    gui::MainWindow& main = main_of(window);
    wait_for_head_unit(main, car, "log-broadcast");
    gui::test::ScriptedPrompter prompter;
    prompter.push_text(QStringLiteral("getprop ro.build.version.release"));
    QAction* broadcast = nullptr;
    for (QAction* a : window.findChildren<QAction*>())
      if (a->text() == QStringLiteral("Run a command on ALL devices…")) broadcast = a;
    if (!broadcast) throw std::runtime_error("no \"Run a command on ALL devices…\" entry");
    main.toggle_log();
    broadcast->trigger();
    const auto finished = [&] {
      for (const gui::LogEntry& e : main.log_panel()->history())
        if (e.message.startsWith(QStringLiteral("Broadcast finished"))) return true;
      return false;
    };
    // Without a device the entry shows its information box (answered by
    // the empty script) and the log has no broadcast to show.
    if (!car.serial().isEmpty() && !wait_for(finished, 30000))
      std::fprintf(stderr, "log-broadcast: the broadcast did not finish in time\n");
    settle(300);
    grab_window_to(window, file);
  });
});

}  // namespace
}  // namespace velmora::screens
