// The device tab's page area on its own: the sources a tab would give (a
// handler on the simulated head unit through Debian's real adb on a private
// server, a gate, the target, facts and marks), a page row and a focus
// watcher; no tab. A terminal-only area builds the Terminal page alone,
// routes it under both its keys, and passes on what the page tells. Without
// a device: the area finds the abilities of the pages it takes in (small
// stand-in pages) and calls them, and no longer once their page is gone.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <QWidget>
#include <functional>

#include "simdevice/sim_fixture.h"
#include "support/gui/ability_pages.h"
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
  // The area gets a null dispatcher in this test, so the Terminal page has to build without one.
  DeviceCommandDispatcher* dispatcher = nullptr;
  const state::SavedTarget target =
      state::SavedTarget::from_json({{"name", "Bench"}, {"type", "usb"}, {"serial", dev.serial()}}).checked();
  DeviceFacts facts;
  bool automotive = false;
  bool closed = false;
  QWidget watcher;
  AnimatedTabWidget row(nullptr, 0);
  // The sources, the row and the watcher are declared before the area, so they are destroyed after
  // it. Keep that order when adding a source.
  PageArea area(PageSources{.handler = handler,
                            .gate = gate,
                            .dispatcher = dispatcher,
                            .target = target,
                            .facts = facts,
                            .automotive = automotive,
                            .closed = closed,
                            .terminal_only = true},
                row, watcher);
  // The listeners are connected before build(), so whatever the page tells while it is being made
  // is recorded too.
  QSignalSpy lost(&area, &PageArea::shell_lost);
  QList<std::optional<QString>> rebooted;
  QObject::connect(&area, &PageArea::local_reboot, [&rebooted](const std::optional<QString>& m) { rebooted << m; });
  QSignalSpy logged(&area, &PageArea::log);

  QWidget* home = area.build(QStringLiteral("Nordlicht IVI"), IdentityPayload{});
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(area.labels(), QStringList{QStringLiteral("Terminal")});
  // Both keys must lead to the widget build() returned. The way back is not symmetrical: key_of()
  // answers with the row's own key "shell", never with the alias "terminal".
  EXPECT_EQ(area.routed(QStringLiteral("shell")), home);
  EXPECT_EQ(area.routed(QStringLiteral("terminal")), home);
  EXPECT_EQ(area.key_of(home), QStringLiteral("shell"));
  EXPECT_EQ(area.label_of(home), QStringLiteral("Terminal"));
  // These are real keys of the page table, so nullptr means the page was not made, not that the
  // key is unknown. lazy() must be empty as well, although the table marks logcat, files and apps
  // as FirstShow.
  for (const char* other : {"logcat", "files", "controls", "apps", "ivi"})
    EXPECT_EQ(area.routed(QString::fromLatin1(other)), nullptr) << other;
  EXPECT_TRUE(area.lazy().isEmpty());
  auto* shell = area.page<ShellPanel>();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(area.of(QStringLiteral("shell")), QList<TabPage*>{shell});
  // What the page has to offer is the area's.
  EXPECT_TRUE(static_cast<bool>(area.abilities().shell));
  // The ability holds the interface pointer, so the panel is cast to ShellControl before the two
  // addresses are compared.
  EXPECT_EQ(area.abilities().shell.get(), static_cast<ShellControl*>(shell));
  EXPECT_FALSE(static_cast<bool>(area.abilities().screen));

  // The page's wishes leave through the area's signals.
  Q_EMIT shell->disconnected();
  // Sender and receiver live in one thread, so the signal is delivered during the emit and the
  // count can be read at once, without running the event loop.
  EXPECT_EQ(lost.count(), 1);
  Q_EMIT shell->adb_reboot_requested(QStringLiteral("recovery"));
  Q_EMIT shell->adb_reboot_requested(QString());
  // The page speaks in plain strings and the area in optionals: "recovery" passes through, while
  // the empty string becomes nullopt, the form that means a normal reboot.
  EXPECT_EQ(rebooted, (QList<std::optional<QString>>{QStringLiteral("recovery"), std::nullopt}));
  Q_EMIT shell->log(QStringLiteral("[INFO] from the page"));
  // The page may have logged lines of its own since build(), hence at least one line here and a
  // look at the last one below.
  ASSERT_GE(logged.count(), 1);
  EXPECT_EQ(logged.last().at(0).toString(), QStringLiteral("[INFO] from the page"));

  // Closed as the tab closes it.
  closed = true;
  // The closed mark is set and the gate closed before the panel is told to close. Its threads are
  // then waited for, up to 20 s each, because a QThread destroyed while it still runs ends the
  // program.
  gate->close();
  shell->close_panel();
  for (QThread* t : shell->shutdown_threads()) EXPECT_TRUE(t->wait(20000));
}

// An area over no device (no handler), with what it tells in `heard`.
struct BareArea {
  // The constructor body runs after all members are initialised, so it can connect to the area
  // although that is declared further down.
  BareArea() {
    QObject::connect(&area, &PageArea::show_page,
                     [this](const QString& key) { heard << QStringLiteral("show ") + key; });
    QObject::connect(&area, &PageArea::log, [this](const QString& line) { heard << QStringLiteral("log ") + line; });
    QObject::connect(&area, &PageArea::shell_lost, [this] { heard << QStringLiteral("shell lost"); });
    QObject::connect(&area, &PageArea::local_reboot, [this](const std::optional<QString>& mode) {
      // A missing mode is written as "(normal)", so it cannot be mistaken for an empty mode name.
      heard << QStringLiteral("local reboot ") + mode.value_or(QStringLiteral("(normal)"));
    });
    QObject::connect(&area, &PageArea::reboot_asked, [this] { heard << QStringLiteral("reboot asked"); });
    QObject::connect(&area, &PageArea::screen_active,
                     [this](bool on) { heard << (on ? QStringLiteral("screen on") : QStringLiteral("screen off")); });
  }
  // Members are initialised in declaration order, and the area's initialiser uses all those above
  // it. Moving one of them below the area would hand it something not yet built.
  std::shared_ptr<ADBHandler> handler;
  std::shared_ptr<AdbGate> gate = AdbGate::create(1);
  DeviceCommandDispatcher* dispatcher = nullptr;
  state::SavedTarget target =
      state::SavedTarget::from_json({{"name", "Bench"}, {"type", "usb"}, {"serial", "bench-1"}}).checked();
  DeviceFacts facts;
  bool automotive = false;
  bool closed = false;
  QWidget watcher;
  AnimatedTabWidget row{nullptr, 0};
  PageArea area{PageSources{.handler = handler,
                            .gate = gate,
                            .dispatcher = dispatcher,
                            .target = target,
                            .facts = facts,
                            .automotive = automotive,
                            .closed = closed,
                            .terminal_only = false},
                row, watcher};
  QStringList heard;
};

// Two entries are enough to tell a passed-on list by its size. The second gets id 2 so that it
// differs from the first, which keeps its default id.
DisplayList two_displays() {
  DisplayList out(2);
  out[1].id = 2;
  return out;
}

TEST(PageArea, TheAbilitiesOfTheTakenInPagesAreFoundOnceAndCalledByTheDisplayPaths) {
  BareArea bare;
  QStringList calls;
  // The pages are parentless and declared after the area, so they are destroyed before it. The
  // area must therefore cope with taken-in pages that vanish.
  test::PlainPage controls;
  test::ScreenPage screen(calls);
  test::WallPage wall(calls);
  test::ShellPage shell(calls);
  bare.area.adopt(QStringLiteral("shell"), {&shell});
  // The first page of this row offers nothing and the second offers the screen, so the area has to
  // search the whole list rather than only its first page.
  bare.area.adopt(QStringLiteral("controls"), {&controls, &screen});
  bare.area.adopt(QStringLiteral("ivi"), {&wall});
  EXPECT_EQ(bare.area.abilities().screen.get(), static_cast<ScreenControl*>(&screen));
  EXPECT_EQ(bare.area.abilities().shell.get(), static_cast<ShellControl*>(&shell));
  EXPECT_EQ(bare.area.abilities().wall.get(), static_cast<DisplayWallControl*>(&wall));
  // The row whose page offers the screen is where the screen actions go.
  EXPECT_EQ(bare.area.screen_key(), QStringLiteral("controls"));
  // The pages come back in the order they were given, including the one without an ability.
  EXPECT_EQ(bare.area.of(QStringLiteral("controls")), (QList<TabPage*>{&controls, &screen}));
  // A row that offers nothing keeps what earlier rows offered.
  test::PlainPage later;
  bare.area.adopt(QStringLiteral("logcat"), {&later});
  EXPECT_EQ(bare.area.abilities().screen.get(), static_cast<ScreenControl*>(&screen));
  EXPECT_EQ(bare.area.screen_key(), QStringLiteral("controls"));
  EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char('\n')).toStdString();

  // A new display list reaches the displays page; every display asked: the
  // page comes forward and, showing none yet, the screen scans again.
  bare.area.on_displays_found(two_displays());
  EXPECT_EQ(calls, QStringList{QStringLiteral("show 2 displays")});
  calls.clear();
  bare.area.show_all_displays();
  // The area only asks for the page by its key. The displays page is then asked whether it is
  // empty, and the yes leads to the loud refresh on the screen page.
  EXPECT_EQ(bare.heard, QStringList{QStringLiteral("show ivi")});
  EXPECT_EQ(calls, (QStringList{QStringLiteral("shows no display?"), QStringLiteral("refresh loud")}));
  // Showing displays already: no scan.
  calls.clear();
  wall.empty = false;
  bare.area.show_all_displays();
  EXPECT_EQ(calls, QStringList{QStringLiteral("shows no display?")});
}

// Ten requests are sent from each of three pages, 30 in all. The lists are compared whole, so a
// signal connected twice would show up as a doubled entry and fail.
TEST(PageArea, WhatAnyTakenInPageAsksReachesTheAreaOnce) {
  BareArea bare;
  QStringList calls;
  test::PlainPage controls;
  test::ScreenPage screen(calls);
  test::WallPage wall(calls);
  test::PlainPage stray;  // never taken in
  bare.area.adopt(QStringLiteral("controls"), {&controls, &screen});
  bare.area.adopt(QStringLiteral("ivi"), {&wall});
  struct Case {
    const char* what;
    // The request takes the page as its argument, so the same ten cases can be sent from pages of
    // different types.
    std::function<void(TabPage&)> ask;
    QStringList heard;
    QStringList calls;
  };
  // A case lists what must leave the area as signals and what must reach another page as calls. A
  // rescan, for example, emits nothing and only makes the screen page refresh, whichever page
  // asked.
  const Case cases[] = {
      {"shell lost", [](TabPage& p) { Q_EMIT p.shell_lost(); }, {QStringLiteral("shell lost")}, {}},
      {"local reboot to a mode",
       [](TabPage& p) { Q_EMIT p.local_reboot_asked(QStringLiteral("bootloader")); },
       {QStringLiteral("local reboot bootloader")},
       {}},
      {"normal local reboot",
       [](TabPage& p) { Q_EMIT p.local_reboot_asked(std::nullopt); },
       {QStringLiteral("local reboot (normal)")},
       {}},
      {"reboot", [](TabPage& p) { Q_EMIT p.reboot_asked(); }, {QStringLiteral("reboot asked")}, {}},
      {"screen on", [](TabPage& p) { Q_EMIT p.screen_active_changed(true); }, {QStringLiteral("screen on")}, {}},
      {"screen off", [](TabPage& p) { Q_EMIT p.screen_active_changed(false); }, {QStringLiteral("screen off")}, {}},
      {"display list",
       [](TabPage& p) { Q_EMIT p.display_list_changed(two_displays()); },
       {},
       {QStringLiteral("show 2 displays")}},
      {"all displays",
       [](TabPage& p) { Q_EMIT p.all_displays_asked(); },
       {QStringLiteral("show ivi")},
       {QStringLiteral("shows no display?"), QStringLiteral("refresh loud")}},
      {"rescan", [](TabPage& p) { Q_EMIT p.display_rescan_asked(); }, {}, {QStringLiteral("refresh loud")}},
      {"log",
       [](TabPage& p) { Q_EMIT p.log(QStringLiteral("[INFO] <b>x</b>; $(id)")); },
       {QStringLiteral("log [INFO] <b>x</b>; $(id)")},
       {}},
  };
  // The plain page is included on purpose: it offers no ability, yet its signals must be connected
  // like those of the others.
  const std::pair<const char*, TabPage*> pages[] = {{"controls", &controls}, {"screen", &screen}, {"wall", &wall}};
  for (const auto& [name, page] : pages) {
    for (const Case& c : cases) {
      bare.heard.clear();
      calls.clear();
      c.ask(*page);
      EXPECT_EQ(bare.heard, c.heard) << c.what << " from " << name << ": "
                                     << bare.heard.join(QLatin1Char('|')).toStdString();
      EXPECT_EQ(calls, c.calls) << c.what << " from " << name << ": " << calls.join(QLatin1Char('|')).toStdString();
    }
  }
  // A page the area never took in reaches nothing.
  bare.heard.clear();
  calls.clear();
  // The same ten requests come from a page that was not adopted, which shows that adopt() makes
  // the connections.
  for (const Case& c : cases) c.ask(stray);
  EXPECT_TRUE(bare.heard.isEmpty()) << bare.heard.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(calls.isEmpty());
}

TEST(PageArea, APageDeletedSinceIsNoLongerCalled) {
  BareArea bare;
  QStringList calls;
  // The pages are on the heap so the test can delete them while the area still knows them; they
  // have no parent that would delete them again.
  auto* screen = new test::ScreenPage(calls);
  auto* wall = new test::WallPage(calls);
  bare.area.adopt(QStringLiteral("controls"), {screen});
  bare.area.adopt(QStringLiteral("ivi"), {wall});
  // Only the displays page goes first. The screen page could still refresh, but with no displays
  // page left the area neither asks for "ivi" nor starts a scan.
  delete wall;
  EXPECT_FALSE(static_cast<bool>(bare.area.abilities().wall));
  bare.area.on_displays_found(two_displays());
  bare.area.show_all_displays();
  EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(bare.heard.isEmpty()) << bare.heard.join(QLatin1Char('\n')).toStdString();
  // of() drops the deleted page instead of returning a dangling pointer, so code that walks a row
  // needs no check of its own.
  EXPECT_TRUE(bare.area.of(QStringLiteral("ivi")).isEmpty());
  delete screen;
  EXPECT_FALSE(static_cast<bool>(bare.area.abilities().screen));
  EXPECT_TRUE(bare.area.of(QStringLiteral("controls")).isEmpty());
}

}  // namespace
}  // namespace velmora::gui
