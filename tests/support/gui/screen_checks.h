#pragma once
// What the tests of the screen pages check on a simulated device and on a
// screencap view.
#include <QImage>
#include <QPixmap>
#include <QRgb>
#include <string>

#include "simdevice/sim_fixture.h"
#include "velmora/gui/pages/screen/screencap_view.h"

namespace velmora::gui::test {

// Whether any shell command the device ran contains `text`.
inline bool journal_has(const velmora::test::SimDevice& device, const std::string& text) {
  for (const auto& command : device.shell_commands()) {
    if (command.find(text) != std::string::npos) return true;
  }
  return false;
}

// The view's pixel a quarter of the picture's width left of the picture's
// centre (past a test frame's centred square).
inline QRgb beside_centre(ScreencapView& view) {
  const QImage shot = view.grab().toImage();
  const FitRect r = fit_rect(view.frame_size().width(), view.frame_size().height(), view.width(), view.height());
  return shot.pixel(static_cast<int>(r.x + r.w / 4), static_cast<int>(r.y + r.h / 2));
}

}  // namespace velmora::gui::test
