// The device tab's recovery on its own: a plain parent widget, a handler,
// an adb gate, a job list, the marks, a stand-in page offering the Android
// terminal, and the header's action runner; no tab. Shell losses against the simulated
// head unit through Debian's real adb (a private server), on the injectable
// clock; the adb restart and the reboot questions without a device.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QWidget>

#include "simdevice/sim_fixture.h"
#include "support/gui/ability_pages.h"
#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/sim_handler.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/actions.h"
#include "velmora/gui/device_tab/recovery.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/page_ability.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {
namespace {

using test::ScriptedPrompter;
using test::ShellPage;
using test::wait_until;

// Recovery with its parts, and everything it tells, in order.
struct RecoveryRig {
  // Recovery is made in the body, once all the members it is given exist. It is declared after
  // them, so it is also destroyed before them.
  explicit RecoveryRig(std::shared_ptr<ADBHandler> h, bool car = false) : handler(std::move(h)), automotive(car) {
    recovery = std::make_unique<Recovery>(parent,
                                          RecoverySources{.handler = handler,
                                                          .gate = *gate,
                                                          .jobs = jobs,
                                                          .closed = closed,
                                                          .automotive = automotive,
                                                          .target_name = QStringLiteral("Bench")},
                                          shell, actions);
    Recovery* r = recovery.get();
    QObject::connect(r, &Recovery::log, [this](const QString& l) { heard << l; });
    QObject::connect(r, &Recovery::sentence, [this](const QString& t) { heard << QStringLiteral("sentence: ") + t; });
    // The state is recorded as its number; the WAITING and CONNECTED constants below turn the enum
    // into the same form for the expected lines.
    QObject::connect(r, &Recovery::link_changed,
                     [this](Recovery::LinkState s) { heard << QStringLiteral("link: %1").arg(static_cast<int>(s)); });
    QObject::connect(r, &Recovery::actions_enabled,
                     [this](bool on) { heard << (on ? QStringLiteral("actions on") : QStringLiteral("actions off")); });
    QObject::connect(r, &Recovery::reconnect_withdrawn, [this] { heard << QStringLiteral("reconnect withdrawn"); });
    QObject::connect(r, &Recovery::reconnect_offered, [this] { heard << QStringLiteral("reconnect offered"); });
    QObject::connect(r, &Recovery::reconnected, [this] { heard << QStringLiteral("reconnected"); });
  }
  // The rig closes in a fixed order: the closed mark and the gate first, so that work in progress
  // can see the end, then the waiting thread, then the jobs.
  ~RecoveryRig() {
    closed = true;
    gate->close();
    // take_waiter() hands the thread over, so the rig has to delete it, and it waits first so that
    // the thread object is not destroyed while its function runs.
    if (FunctionThread* waiter = recovery->take_waiter()) {
      waiter->wait();
      delete waiter;
    }
    wait_until([this] { return jobs.empty(); }, 20000);
    close_jobs(jobs);
  }
  // Only lines equal to the whole text count; one that merely contains it does not.
  int count(const QString& line) const { return static_cast<int>(heard.count(line)); }
  QString dump() const { return heard.join(QLatin1Char('\n')); }

  QWidget parent;
  std::shared_ptr<ADBHandler> handler;
  std::shared_ptr<AdbGate> gate = AdbGate::create(2);
  JobList jobs;
  bool closed = false;
  bool automotive = false;
  // The stand-in's calls; it offers the terminal once offer_shell() ran.
  QStringList shell_lines;
  // The page is built from shell_lines, which must therefore stay declared above it.
  ShellPage shell_page{shell_lines};
  // This starts empty, so a test that never offers the terminal runs Recovery without one.
  // Recovery is built before the ability is filled, yet it finds the page assigned later.
  PageAbility<ShellControl> shell;
  void offer_shell() { shell = query<ShellControl>({&shell_page}); }
  PageAbility<ScreenControl> screen;
  QString screen_key;
  Actions actions{parent, handler, *gate, jobs, closed, false, screen, screen_key};
  std::unique_ptr<Recovery> recovery;
  QStringList heard;
};

const int WAITING = static_cast<int>(Recovery::LinkState::Waiting);
const int CONNECTED = static_cast<int>(Recovery::LinkState::Connected);

class RecoveryOnDevice : public velmora::test::SimDeviceTest {};

// The clock starts at 1000, so the losses fall at 1005, 1010, 1015 and 1020. The first three lead
// to a reset each; the fourth, still inside the window, is treated as a device that went away.
TEST_F(RecoveryOnDevice, TheFourthShellLossInsideTheWindowGivesUpOnResetsAndWaits) {
  auto& dev = sim().start_device("headunit");
  RecoveryRig rig(std::shared_ptr<ADBHandler>(velmora::test::sim_handler(sim(), dev)));
  int reopened = 0;
  rig.offer_shell();
  rig.shell_page.on_call = [&reopened](const QString& line) {
    if (line == QStringLiteral("reopen")) ++reopened;
  };
  double now = 1000.0;
  // The clock reads the local variable, so time moves only where the test adds to it. However long
  // the real adb takes, the gaps between losses stay exact.
  rig.recovery->set_clock([&now] { return now; });
  RecoveryTimes fast;
  // No initial delay, no settling and a short poll interval let the wait end soon after the device
  // is found, which here has been present all along.
  fast.went_away = {.timeout = 20, .initial_delay = 0.0, .poll_interval = 0.2, .settle = 0.0};
  rig.recovery->set_times(fast);
  const QString reset = QStringLiteral("[INFO] Shell connection reset; restarting shell…");
  const QString away = QStringLiteral("[WARNING] device went away (reboot/unplug) — waiting for it to come back…");

  // Three losses 5 s apart: each checks the device, finds it and reopens.
  for (int i = 1; i <= 3; ++i) {
    now += 5;
    rig.recovery->on_shell_lost();
    // Each loss has to end in its reopen before the next is reported, so no two checks overlap and
    // the count goes up one by one.
    ASSERT_TRUE(wait_until([&] { return reopened == i; }, 15000)) << rig.dump().toStdString();
    EXPECT_EQ(rig.count(reset), i);
  }
  EXPECT_FALSE(rig.recovery->reconnecting());
  EXPECT_EQ(rig.recovery->waiter(), nullptr);

  // The fourth, 15 s after the first: straight to a wait, at once (no state
  // check ran), telling the tab all of it in order.
  now += 5;
  // The record is emptied so that the list below holds only what the fourth loss told.
  rig.heard.clear();
  rig.recovery->on_shell_lost();
  // There is no waiting before this check: all five lines must have been told by the time
  // on_shell_lost() returns.
  EXPECT_EQ(rig.heard, (QStringList{QStringLiteral("reconnect withdrawn"), QStringLiteral("link: %1").arg(WAITING),
                                    QStringLiteral("sentence: Reconnecting… waiting for the device to come back"), away,
                                    QStringLiteral("actions off")}));
  EXPECT_EQ(reopened, 3);
  EXPECT_TRUE(rig.recovery->reconnecting());
  ASSERT_NE(rig.recovery->waiter(), nullptr);

  // The device is there: the wait ends, the shell reopens and the pages hear.
  ASSERT_TRUE(wait_until([&] { return rig.count(QStringLiteral("reconnected")) == 1; }, 20000))
      << rig.dump().toStdString();
  EXPECT_FALSE(rig.recovery->reconnecting());
  EXPECT_EQ(reopened, 4);
  // The first five lines are those checked above, so mid(5) leaves the return alone. The link and
  // the actions are restored before "reconnected" goes out, so whoever hears it finds the tab
  // usable again.
  EXPECT_EQ(rig.heard.mid(5),
            (QStringList{QStringLiteral("sentence: Connected — ") + QString::fromStdString(dev.serial()),
                         QStringLiteral("link: %1").arg(CONNECTED), QStringLiteral("actions on"),
                         QStringLiteral("[OK] device back online — reconnected"), QStringLiteral("reconnected")}));

  // The count started afresh: the next loss is checked again, and losses
  // 30 s or more apart are each checked.
  for (double step : {1.0, 31.0, 31.0, 31.0}) {
    const int before = reopened;
    now += step;
    rig.recovery->on_shell_lost();
    ASSERT_TRUE(wait_until([&] { return reopened == before + 1; }, 15000)) << rig.dump().toStdString();
  }
  // The record was last emptied before the fourth loss, so the single line is that loss's own and
  // none of the four later ones added another.
  EXPECT_EQ(rig.count(away), 1);
  EXPECT_FALSE(rig.recovery->reconnecting());
}

TEST(Recovery, AnAdbRestartPausesThePagesAndAFailedOneGivesTheActionsBack) {
  // A handler that never connects: nothing here runs adb.
  RecoveryRig rig(std::make_shared<ADBHandler>());
  int paused = 0;
  rig.offer_shell();
  rig.shell_page.on_call = [&paused](const QString& line) {
    if (line == QStringLiteral("pause for adb restart")) ++paused;
  };
  rig.recovery->prepare_for_adb_restart();
  EXPECT_TRUE(rig.recovery->adb_restart_in_progress());
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(rig.heard,
            (QStringList{QStringLiteral("link: %1").arg(WAITING),
                         QStringLiteral("sentence: Restarting local ADB server…"), QStringLiteral("actions off")}));
  // A shell lost meanwhile is the restart's doing.
  rig.recovery->on_shell_lost();
  // No job was started, so the loss did not even lead to a check of the device.
  EXPECT_TRUE(rig.jobs.empty());
  rig.heard.clear();
  // A failed restart goes straight back to Connected and enables the actions, with no thread left
  // waiting for the device.
  rig.recovery->finish_adb_restart(false);
  EXPECT_FALSE(rig.recovery->adb_restart_in_progress());
  EXPECT_EQ(rig.heard, (QStringList{QStringLiteral("sentence: ADB restart failed — try Restart ADB again"),
                                    QStringLiteral("link: %1").arg(CONNECTED), QStringLiteral("actions on")}));
  EXPECT_EQ(rig.recovery->waiter(), nullptr);
  // Finishing again changes nothing.
  rig.heard.clear();
  // Success is passed on purpose: with no restart in progress, even that must not tell anything or
  // start a wait.
  rig.recovery->finish_adb_restart(true);
  EXPECT_TRUE(rig.heard.isEmpty());
  EXPECT_EQ(rig.recovery->waiter(), nullptr);
}

TEST(Recovery, RebootQuestionsStandOverTheParentAndNoSendsNothing) {
  ScriptedPrompter script;
  RecoveryRig rig(std::make_shared<ADBHandler>(), true);
  // The answer is queued before the call because reboot() puts its question, and takes the answer,
  // before it returns. Each queued button serves one question.
  script.push_button(QMessageBox::No);
  rig.recovery->reboot(std::nullopt);
  script.push_button(QMessageBox::No);
  rig.recovery->reboot(QStringLiteral("bootloader"));
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[0].title, QStringLiteral("Reboot"));
  // A missing mode is worded as "system" and gets the plain title. The bootloader gets the risky
  // title and the warning icon, and the rig's automotive flag puts the extra heading above its
  // text.
  EXPECT_EQ(script.asked[0].text, QStringLiteral("Reboot device to system?"));
  EXPECT_EQ(script.asked[0].parent, &rig.parent);
  EXPECT_EQ(script.asked[1].title, QStringLiteral("Reboot to bootloader — risky"));
  EXPECT_EQ(script.asked[1].icon, QMessageBox::Warning);
  EXPECT_TRUE(script.asked[1].text.startsWith(QStringLiteral("⚠ AUTOMOTIVE DEVICE\n\nReboot to BOOTLOADER?")))
      << script.asked[1].text.toStdString();
  EXPECT_EQ(script.asked[1].parent, &rig.parent);
  EXPECT_FALSE(rig.recovery->reboot_in_progress());
  EXPECT_TRUE(rig.heard.isEmpty());
  EXPECT_TRUE(rig.jobs.empty());
}

TEST(Recovery, ALocalRebootPausesTheOfferedTerminalAndAPageDeletedSinceIsNotCalled) {
  RecoveryRig rig(std::make_shared<ADBHandler>());
  QStringList lines;
  auto* page = new ShellPage(lines);
  page->throw_on_reboot_pause = true;
  // The ability is set directly rather than through offer_shell(), because this page must be one
  // the test can delete; the rig's own page lives as long as the rig.
  rig.shell = query<ShellControl>({page});
  // A mode other than a normal reboot waits for nothing: the pause (which
  // throws here) is all the terminal hears.
  rig.recovery->on_local_reboot(QStringLiteral("recovery"));
  EXPECT_EQ(lines, QStringList{QStringLiteral("pause for device reboot")});
  // The exception must not leave on_local_reboot(): it is caught there, and its message, "shell
  // stuck", ends up in the logged warning.
  EXPECT_EQ(rig.count(QStringLiteral("[WARNING] could not pause Android shell cleanly: shell stuck")), 1)
      << rig.dump().toStdString();
  EXPECT_FALSE(rig.recovery->reboot_in_progress());
  EXPECT_EQ(rig.recovery->waiter(), nullptr);

  // The record of calls is a local of the test and outlives the page, so it can still be read
  // after the delete.
  delete page;
  rig.heard.clear();
  rig.recovery->on_local_reboot(QStringLiteral("bootloader"));
  // An adb restart would pause the terminal as well. The unchanged list below therefore shows that
  // neither call reached the deleted page, and the restart goes ahead without it.
  rig.recovery->prepare_for_adb_restart();
  EXPECT_EQ(lines, QStringList{QStringLiteral("pause for device reboot")});
  EXPECT_EQ(rig.count(QStringLiteral("[WARNING] could not pause Android shell cleanly: shell stuck")), 0)
      << rig.dump().toStdString();
  EXPECT_TRUE(rig.recovery->adb_restart_in_progress());
  rig.recovery->finish_adb_restart(false);
}

TEST(Recovery, NothingHappensOnceClosedOrWithoutAHandler) {
  {
    // The null handler has its own scope, so this rig is fully torn down before the next is made.
    RecoveryRig rig(nullptr);
    rig.recovery->on_shell_lost();
    rig.recovery->prepare_for_adb_restart();
    rig.recovery->reconnect();
    rig.recovery->on_local_reboot(QStringLiteral("recovery"));
    EXPECT_TRUE(rig.heard.isEmpty()) << rig.dump().toStdString();
    EXPECT_TRUE(rig.jobs.empty());
  }
  RecoveryRig rig(std::make_shared<ADBHandler>());
  // The mark is set after Recovery was built, so Recovery has to read its current value at each
  // call rather than the one it started with. The handler is not null here, which leaves the mark
  // as the only reason to do nothing.
  rig.closed = true;
  rig.recovery->on_shell_lost();
  rig.recovery->reconnect();
  // A normal reboot is used because it is the kind that would wait for the device to return, which
  // gives the check for no waiter its meaning.
  rig.recovery->on_local_reboot(std::nullopt);
  EXPECT_TRUE(rig.heard.isEmpty()) << rig.dump().toStdString();
  EXPECT_TRUE(rig.jobs.empty());
  EXPECT_EQ(rig.recovery->waiter(), nullptr);
}

}  // namespace
}  // namespace velmora::gui
