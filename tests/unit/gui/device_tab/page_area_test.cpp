// The device tab's page area on its own: the sources a tab would give (a
// handler on the simulated head unit through Debian's real adb on a private
// server, a gate, the target, facts and marks), a page row and a focus
// watcher; no tab. A terminal-only area builds the Terminal page alone,
// routes it under both its keys, and passes on what the page tells.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <QWidget>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/sim_handler.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/terminal/shell_panel.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"

namespace velmora::gui {
namespace {

using test::wait_until;

class PageAreaOnDevice : public velmora::test::SimDeviceTest {};

TEST_F(PageAreaOnDevice, ATerminalOnlyAreaBuildsTheTerminalAloneAndPassesOnWhatItTells) {
  auto& dev = sim().start_device("headunit");
  std::shared_ptr<ADBHandler> handler(velmora::test::sim_handler(sim(), dev));
  std::shared_ptr<AdbGate> gate = AdbGate::create(2);
  DeviceCommandDispatcher* dispatcher = nullptr;
  const state::SavedTarget target =
      state::SavedTarget::from_json({{"name", "Bench"}, {"type", "usb"}, {"serial", dev.serial()}}).checked();
  DeviceFacts facts;
  bool automotive = false;
  bool closed = false;
  QWidget watcher;
  AnimatedTabWidget row(nullptr, 0);
  PageArea area(PageSources{.handler = handler,
                            .gate = gate,
                            .dispatcher = dispatcher,
                            .target = target,
                            .facts = facts,
                            .automotive = automotive,
                            .closed = closed,
                            .terminal_only = true},
                row, watcher);
  QSignalSpy lost(&area, &PageArea::shell_lost);
  QList<std::optional<QString>> rebooted;
  QObject::connect(&area, &PageArea::local_reboot, [&rebooted](const std::optional<QString>& m) { rebooted << m; });
  QSignalSpy logged(&area, &PageArea::log);

  QWidget* home = area.build(QStringLiteral("Nordlicht IVI"), IdentityPayload{});
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(area.labels(), QStringList{QStringLiteral("Terminal")});
  EXPECT_EQ(area.routed(QStringLiteral("shell")), home);
  EXPECT_EQ(area.routed(QStringLiteral("terminal")), home);
  EXPECT_EQ(area.key_of(home), QStringLiteral("shell"));
  EXPECT_EQ(area.label_of(home), QStringLiteral("Terminal"));
  for (const char* other : {"logcat", "files", "controls", "apps", "ivi"}) EXPECT_EQ(area.routed(QString::fromLatin1(other)), nullptr) << other;
  EXPECT_TRUE(area.lazy().isEmpty());
  auto* shell = area.page<ShellPanel>();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(area.of(QStringLiteral("shell")), QList<TabPage*>{shell});
  // What the page has to offer is the area's.
  EXPECT_TRUE(static_cast<bool>(area.offers().reopen_shell));
  EXPECT_FALSE(static_cast<bool>(area.offers().start_screen));

  // The page's wishes leave through the area's signals.
  Q_EMIT shell->disconnected();
  EXPECT_EQ(lost.count(), 1);
  Q_EMIT shell->adb_reboot_requested(QStringLiteral("recovery"));
  Q_EMIT shell->adb_reboot_requested(QString());
  EXPECT_EQ(rebooted, (QList<std::optional<QString>>{QStringLiteral("recovery"), std::nullopt}));
  Q_EMIT shell->log(QStringLiteral("[INFO] from the page"));
  ASSERT_GE(logged.count(), 1);
  EXPECT_EQ(logged.last().at(0).toString(), QStringLiteral("[INFO] from the page"));

  // Closed as the tab closes it.
  closed = true;
  gate->close();
  shell->close_panel();
  for (QThread* t : shell->shutdown_threads()) EXPECT_TRUE(t->wait(20000));
}

}  // namespace
}  // namespace velmora::gui
