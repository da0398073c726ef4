// The device tab's header actions on their own: a plain parent widget, a
// handler that never connects, an adb gate, a job list and a stand-in page
// offering the screen; no tab. The runner reports each outcome once, waits for a
// slot when gated, and the screen actions go to the page that offers them.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QWidget>
#include <atomic>

#include "support/gui/ability_pages.h"
#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"
#include "velmora/gui/device_tab/actions.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/page_ability.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {
namespace {

using test::ScreenPage;
using test::ScriptedPrompter;
using test::wait_until;

// Holds what Actions is built from and records what it signals. The tests call offer_screen()
// after Actions exists and expect it to notice, so Actions has to look at the screen member here
// and not at a copy made earlier.
struct ActionsRig {
  explicit ActionsRig(bool with_handler = true, bool terminal_only = false) {
    if (with_handler) handler = std::make_shared<ADBHandler>();
    actions = std::make_unique<Actions>(parent, handler, *gate, jobs, closed, terminal_only, screen, screen_key);
    // Log lines, page requests and the reboot signal share one list, so a test sees their order
    // and notices any that it did not expect.
    QObject::connect(actions.get(), &Actions::log, [this](const QString& l) { heard << l; });
    QObject::connect(actions.get(), &Actions::show_page,
                     [this](const QString& key) { heard << QStringLiteral("show ") + key; });
    QObject::connect(actions.get(), &Actions::reboot_accepted, [this] { heard << QStringLiteral("reboot"); });
  }
  // When an ASSERT ends a test early, a job may still be waiting for a slot; the gate is therefore
  // closed before the jobs. Both happen while the members are still alive.
  ~ActionsRig() {
    gate->close();
    close_jobs(jobs);
  }
  QWidget parent;
  std::shared_ptr<ADBHandler> handler;
  // A single slot, so one acquire() in a test is enough to hold back gated work.
  std::shared_ptr<AdbGate> gate = AdbGate::create(1);
  JobList jobs;
  bool closed = false;
  // The stand-in's calls; it offers the screen once offer_screen() ran.
  QStringList screen_lines;
  ScreenPage screen_page{screen_lines};
  // Empty until offer_screen() runs: a test that leaves that out has no page offering the screen.
  PageAbility<ScreenControl> screen;
  void offer_screen() { screen = query<ScreenControl>({&screen_page}); }
  QString screen_key = QStringLiteral("mirror");
  std::unique_ptr<Actions> actions;
  QStringList heard;
};

// Captures copies, because the runner may call the work after this function and its arguments are
// gone.
Actions::Work canned_outcome(std::optional<QString> error, QString text = {}) {
  return [error, text] { return detail::ActionOutcome{error, text}; };
}

TEST(Actions, TheRunnerReportsEachOutcomeOnce) {
  ActionsRig rig;
  QStringList steps;
  // A failure without a failure step: one [ERROR] line under the label.
  rig.actions->run(QStringLiteral("root"), canned_outcome(QStringLiteral("adbd cannot run as root")),
                   [&](const QString& t) { steps << QStringLiteral("ok ") + t; });
  ASSERT_TRUE(wait_until([&] { return !rig.heard.isEmpty(); }));
  EXPECT_EQ(rig.heard, QStringList{QStringLiteral("[ERROR] root: adbd cannot run as root")});
  EXPECT_TRUE(steps.isEmpty());
  // A failure with one: only the step hears it.
  rig.heard.clear();
  // The fourth argument is the failure step, and the final false lets the action start without a
  // slot.
  rig.actions->run(
      QStringLiteral("reboot"), canned_outcome(QStringLiteral("no device")),
      [&](const QString& t) { steps << QStringLiteral("ok ") + t; },
      [&](const QString& m) { steps << QStringLiteral("failed ") + m; }, false);
  ASSERT_TRUE(wait_until([&] { return !steps.isEmpty(); }));
  EXPECT_EQ(steps, QStringList{QStringLiteral("failed no device")});
  // A success: its text to the success step; a job that throws: its error.
  steps.clear();
  rig.actions->run(QStringLiteral("op"), canned_outcome(std::nullopt, QStringLiteral("restarting adbd as root")),
                   [&](const QString& t) { steps << QStringLiteral("ok ") + t; });
  ASSERT_TRUE(wait_until([&] { return !steps.isEmpty(); }));
  EXPECT_EQ(steps, QStringList{QStringLiteral("ok restarting adbd as root")});
  // The return type is spelled out because a body that only throws gives the compiler none to
  // deduce. The empty success step is allowed.
  rig.actions->run(QStringLiteral("boom"), []() -> detail::ActionOutcome { throw ADBError("transport gone"); }, {});
  ASSERT_TRUE(wait_until([&] { return !rig.heard.isEmpty(); }));
  // The list was last cleared before the "reboot" failure, so a size of one also proves that
  // neither that failure nor the success after it logged a line.
  ASSERT_EQ(rig.heard.size(), 1);
  EXPECT_TRUE(rig.heard[0].startsWith(QStringLiteral("[ERROR] boom: "))) << rig.heard[0].toStdString();
  EXPECT_TRUE(rig.heard[0].contains(QStringLiteral("transport gone"))) << rig.heard[0].toStdString();
  // Finished jobs, including the one that threw, must leave the list.
  EXPECT_TRUE(wait_until([&] { return rig.jobs.empty(); }));
}

TEST(Actions, AGatedActionWaitsForASlotAndAnUngatedOneDoesNot) {
  ActionsRig rig;
  rig.gate->acquire();  // the one slot is taken
  // Atomic because the work may run on another thread; ungated_done is a plain bool because it is
  // set in the success step, not in the work.
  std::atomic<bool> gated_ran{false};
  bool ungated_done = false;
  rig.actions->run(QStringLiteral("gated"),
                   [&] {
                     gated_ran = true;
                     return detail::ActionOutcome{};
                   },
                   {});
  rig.actions->run(
      QStringLiteral("ungated"), canned_outcome(std::nullopt), [&](const QString&) { ungated_done = true; }, {}, false);
  ASSERT_TRUE(wait_until([&] { return ungated_done; }));
  // The gated action was started first, yet the ungated one has finished and the gated work has
  // not begun.
  EXPECT_FALSE(gated_ran.load());
  rig.gate->release();
  // Waits for the job to be gone as well, as the slot count checked next is only settled after
  // that.
  EXPECT_TRUE(wait_until([&] { return gated_ran.load() && rig.jobs.empty(); }));
  // The runner gave back the slot that it took for the action.
  EXPECT_EQ(rig.gate->free_slots(), 1);
}

TEST(Actions, TheScreenActionsGoToThePageThatOffersThem) {
  ActionsRig rig;
  QStringList calls;
  rig.offer_screen();
  rig.screen_page.on_call = [&](const QString& line) {
    calls << line;
    // The page came forward first.
    if (line.startsWith(QStringLiteral("start "))) calls << rig.heard.join(QLatin1Char(','));
  };
  ScriptedPrompter script;  // any question would fail: none is expected

  rig.actions->mirror(2, true, false);
  // The arguments are the display, the compatibility choice and whether to embed: 2, true, false
  // read "2 compat window". Absent values reach the page as "-", as the next call shows, and are
  // not replaced by defaults on the way.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("start 2 compat window"), QStringLiteral("show mirror")}));
  calls.clear();
  rig.heard.clear();
  rig.actions->mirror(std::nullopt, std::nullopt, true);
  EXPECT_EQ(calls, (QStringList{QStringLiteral("start - - embed"), QStringLiteral("show mirror")}));
  calls.clear();
  rig.heard.clear();
  rig.actions->mirror_choose_display();
  rig.actions->screenshot();
  EXPECT_EQ(calls, (QStringList{QStringLiteral("choose"), QStringLiteral("shot")}));
  // One request from two calls: choosing a display brings the page forward, a screenshot does not.
  EXPECT_EQ(rig.heard, QStringList{QStringLiteral("show mirror")});
  EXPECT_TRUE(script.asked.empty());
}

TEST(Actions, NothingHappensWithoutAHandlerOrTheScreenOnATerminalOnlyTab) {
  ScriptedPrompter script;
  int screen_calls = 0;
  {
    // The screen is on offer here, so the missing handler is the only thing that can stop these
    // calls.
    ActionsRig rig(false);
    rig.offer_screen();
    rig.screen_page.on_call = [&](const QString&) { ++screen_calls; };
    rig.actions->mirror(std::nullopt, std::nullopt, std::nullopt);
    rig.actions->mirror_choose_display();
    rig.actions->screenshot();
    rig.actions->show_health();
    rig.actions->show_build();
    rig.actions->go_wireless();
    rig.actions->capture_bugreport();
    rig.actions->verity(false);
    // The function takes the handler by reference, so it must not be called when there is none.
    rig.actions->op(QStringLiteral("root"), [](ADBHandler& h) { return h.root(true); });
    // Not even an [ERROR] line may appear: the calls are ignored, not reported as failures.
    EXPECT_TRUE(rig.heard.isEmpty()) << rig.heard.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rig.jobs.empty());
  }
  {
    // Now the handler exists, and the terminal-only setting alone has to keep the mirror calls
    // from the page.
    ActionsRig rig(true, true);
    rig.offer_screen();
    rig.screen_page.on_call = [&](const QString&) { ++screen_calls; };
    rig.actions->mirror(1, std::nullopt, true);
    rig.actions->mirror_choose_display();
    EXPECT_TRUE(rig.heard.isEmpty());
  }
  EXPECT_EQ(screen_calls, 0);
  EXPECT_TRUE(script.asked.empty());
}

TEST(Actions, AScreenPageDeletedSinceIsNoLongerCalledAndTheScreenshotAsksWhereInstead) {
  ActionsRig rig;
  ScriptedPrompter script;
  QStringList lines;
  // Created on the heap so that it can be deleted while the rig still holds the ability obtained
  // from it.
  auto* page = new ScreenPage(lines);
  rig.screen = query<ScreenControl>({page});
  rig.actions->screenshot();
  EXPECT_EQ(lines, QStringList{QStringLiteral("shot")});
  EXPECT_TRUE(script.asked.empty());

  delete page;
  // An empty path is the answer of a cancelled file dialog. It is queued before the calls, and
  // only the screenshot uses it.
  script.push_path(QString());
  rig.actions->mirror(1, std::nullopt, std::nullopt);
  rig.actions->mirror_choose_display();
  rig.actions->screenshot();
  EXPECT_EQ(lines, QStringList{QStringLiteral("shot")});
  // No page came forward for a screen that is gone.
  EXPECT_TRUE(rig.heard.isEmpty()) << rig.heard.join(QLatin1Char('\n')).toStdString();
  // The two mirror calls did nothing at all, while the screenshot fell back on asking for a file:
  // one question from three calls.
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].title, QStringLiteral("Save screenshot"));
  EXPECT_TRUE(rig.jobs.empty());
}

TEST(Actions, AScreenshotWithoutAScreenPageAsksWhereOverItsParentAndACancelRunsNothing) {
  ActionsRig rig;
  ScriptedPrompter script;
  script.push_path(QString());
  rig.actions->screenshot();
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].kind, QStringLiteral("save_file"));
  EXPECT_EQ(script.asked[0].title, QStringLiteral("Save screenshot"));
  // The question has to appear over the widget that Actions was given.
  EXPECT_EQ(script.asked[0].parent, &rig.parent);
  EXPECT_TRUE(rig.jobs.empty());
  // Go wireless asks first over the same parent; No runs nothing.
  script.push_button(QMessageBox::No);
  rig.actions->go_wireless();
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[1].title, QStringLiteral("Go wireless"));
  EXPECT_EQ(script.asked[1].parent, &rig.parent);
  // A refusal is not an error, so neither the cancelled file dialog nor the No may leave a log
  // line.
  EXPECT_TRUE(rig.heard.isEmpty());
  EXPECT_TRUE(rig.jobs.empty());
}

}  // namespace
}  // namespace velmora::gui
