// The Webcam page: idle on the simulated head unit's device tab, viewing the
// stand-in ffmpeg's test pattern, and with the remote source's fields.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "support/video_nodes.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

VELMORA_SCREEN("webcam-idle", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) {
    await_details(tab);
    tab.show_subtab(QStringLiteral("webcam"));
    // The page as it rests: its first scan has ended (found cameras, or said
    // why there are none).
    auto scanned = [&] {
      const auto pages = tab.findChildren<CameraPanel*>();
      return !pages.isEmpty() && pages.front()->scan_button()->isEnabled() &&
             pages.front()->status_label()->text() != QStringLiteral("Finding cameras…");
    };
    if (!wait_for(scanned, 20000)) throw std::runtime_error("the webcam page's first scan did not end");
    settle(400);
    grab_to(&tab, file);
  });
});

#ifdef FAKEFFMPEG_PATH
VELMORA_SCREEN("webcam-viewing", [](const QString& file) {
  dark_theme();
  QuietPrompter quiet;
  settings::update(util::Json{{"ffmpeg_path", FAKEFFMPEG_PATH}});
  // This computer's camera, as the stand-in plays it on every system.
  velmora::test::VideoNodes nodes;
  nodes.add(0, "Integrated Camera");
  auto page = std::make_unique<CameraPanel>(PageContext{});
  page->resize(1280, 800);
  page->show();
  if (!wait_for([&] { return page->start_button()->isEnabled(); }, 20000))
    throw std::runtime_error("the scan found no camera: " + page->status_label()->text().toStdString());
  page->start_button()->click();
  // The readout of a whole second after the capture's start-up.
  if (!wait_for([&] { return page->fps_label()->text().split(' ').value(0).toInt() >= 10; }, 20000))
    throw std::runtime_error("no frames: " + page->status_label()->text().toStdString());
  settle(300);
  grab_to(page.get(), file);
  page->close_panel();
  settings::update(util::Json{{"ffmpeg_path", ""}});
});
#endif

VELMORA_SCREEN("webcam-remote", [](const QString& file) {
  dark_theme();
  QuietPrompter quiet;
  auto page = std::make_unique<CameraPanel>(PageContext{});
  page->resize(1280, 800);
  page->show();
  page->source_box()->setCurrentIndex(1);
  settle(300);
  grab_to(page.get(), file);
  page->close_panel();
});

}  // namespace
}  // namespace velmora::screens
