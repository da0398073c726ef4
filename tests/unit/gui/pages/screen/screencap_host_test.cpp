// The screen panel's screencap renderer on the simulated head unit, held as
// the panel holds it: a new frame-rate cap restarts the shown capture only
// when asked (the Options popover's choice), and a stopped view's threads stay
// listed for the shutdown until they end while the view itself goes.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "velmora/gui/pages/screen/screencap_host.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui {
namespace {

using test::PageRig;
using test::wait_until;

// Holds a ScreencapHost in a minimal tab page and runs it against the simulated head unit. start()
// makes a view that fills the container, but the caller must still show and start that view; its
// captures are then announced through the host's first_frame signal, which the tests wait on.
// stop() lets go of the view at once while its threads may run on, so the page asks the host, not
// the view, which threads a shutdown must wait for.
class HostPage : public TabPage {
 public:
  explicit HostPage(const PageContext& parts) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    container = new QWidget(this);
    layout->addWidget(container);
    host = new ScreencapHost(parts.handler, parts.dispatcher, container, {}, {}, this);
  }
  void close_panel() noexcept override { host->stop(); }
  QList<QThread*> shutdown_threads() const noexcept override {
    QList<QThread*> out;
    // The host's list holds guarded pointers and may include threads that have already ended, so
    // each is checked before it is passed on.
    for (const QPointer<QThread>& t : host->running_threads())
      if (thread_running(t)) out << t.data();
    return out;
  }
  QWidget* container = nullptr;
  ScreencapHost* host = nullptr;
};

class ScreencapHostOnHeadUnit : public velmora::test::SimDeviceTest {};

TEST_F(ScreencapHostOnHeadUnit, ANewCapRestartsTheShownCaptureOnlyWhenAsked) {
  PageRig<HostPage> rig(sim(), "headunit", [](const PageContext& p) { return std::make_unique<HostPage>(p); });
  ScreencapHost& host = *rig.page().host;
  EXPECT_FALSE(host.stop()) << "nothing shown yet";
  QSignalSpy first(&host, &ScreencapHost::first_frame);
  ScreencapView* view = host.start(DisplayInfo{});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->geometry(), rig.page().container->rect());
  EXPECT_EQ(view->max_fps, ScreencapHost::DEFAULT_FPS);
  view->show();
  view->start();
  ASSERT_TRUE(wait_until([&] { return first.count() == 1; }, 20000)) << view->message().toStdString();

  // Kept only to compare identity: a different worker means that the capture was restarted.
  const ScreencapWorker* running = view->worker();
  // From here the host's cap (2) and the cap of the running view differ, which is allowed until a
  // restart is asked for.
  host.set_fps(2, false);
  EXPECT_EQ(host.fps(), 2);
  EXPECT_EQ(view->max_fps, ScreencapHost::DEFAULT_FPS);
  EXPECT_EQ(view->worker(), running) << "not asked to restart: the capture runs on";

  host.set_fps(10, true);
  EXPECT_EQ(view->max_fps, 10);
  EXPECT_NE(view->worker(), running) << "the capture restarted at the new cap";
  // A restart announces its first frame anew, so the count goes from 1 to 2.
  ASSERT_TRUE(wait_until([&] { return first.count() == 2; }, 20000)) << view->message().toStdString();

  running = view->worker();
  for (int refused : {0, -3, 10}) host.set_fps(refused, true);
  EXPECT_EQ(host.fps(), 10);
  EXPECT_EQ(view->worker(), running) << "a cap below 1 or the same cap changes nothing";
}

TEST_F(ScreencapHostOnHeadUnit, AStoppedViewGoesAndItsThreadsStayListedUntilTheyEnd) {
  PageRig<HostPage> rig(sim(), "headunit", [](const PageContext& p) { return std::make_unique<HostPage>(p); });
  ScreencapHost& host = *rig.page().host;
  QSignalSpy first(&host, &ScreencapHost::first_frame);
  QSignalSpy ended(&host, &ScreencapHost::ended);
  // A guarded pointer, because the host has the view deleted after stop() and the test must see it
  // become null.
  QPointer<ScreencapView> view = host.start(DisplayInfo{});
  view->show();
  view->start();
  ASSERT_TRUE(wait_until([&] { return first.count() == 1; }, 20000)) << view->message().toStdString();

  // Collected before stop(), after which host.view() is null; guarded, since the threads may end
  // and be deleted meanwhile.
  QList<QPointer<QThread>> before;
  for (QThread* t : view->running_threads()) before << QPointer<QThread>(t);
  ASSERT_FALSE(before.isEmpty());
  ASSERT_TRUE(host.stop());
  EXPECT_EQ(host.view(), nullptr);
  QList<QThread*> listed;
  for (const QPointer<QThread>& t : host.running_threads()) listed << t.data();
  // The list was read first, so a thread still running now was running then and must be in it. One
  // that has ended since may rightly be absent.
  for (const QPointer<QThread>& t : before)
    if (thread_running(t)) {
      EXPECT_TRUE(listed.contains(t.data())) << "a stopped view's running thread";
    }
  EXPECT_FALSE(host.stop()) << "stopped once";

  ASSERT_TRUE(wait_until([&] { return view.isNull(); }, 10000)) << "the view is deleted";
  EXPECT_TRUE(wait_until(
      [&] {
        for (const QPointer<QThread>& t : host.running_threads())
          if (thread_running(t)) return false;
        return true;
      },
      10000));
  // Checked only once the view and its threads are gone, so a late report would have been counted.
  EXPECT_EQ(ended.count(), 0) << "a view the host stopped reports nothing";
}

}  // namespace
}  // namespace velmora::gui
