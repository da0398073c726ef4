// The start-up's error box after three unexpected errors.
#include <QMessageBox>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/toolkit/error_hooks.h"

namespace {

// Throws three exceptions through guarded() and grabs the box error_box() then returns; each guard
// must absorb its throw, or the later steps never run.
VELMORA_SCREEN("error-box", [](const QString& file) {
  namespace gui = velmora::gui;
  gui::guarded(gui::GuardMode::Full, [] {
    throw std::runtime_error("could not read 'ro.build.version.sdk' from 127.0.0.1:5590: connection reset");
  });
  gui::guarded(gui::GuardMode::Full, [] { throw std::invalid_argument("port must be 1 to 65535"); });
  gui::guarded(gui::GuardMode::Full, [] { throw std::runtime_error("third"); });
  QMessageBox* box = gui::error_box();
  if (!box) throw std::runtime_error("no error box");
  velmora::screens::grab_to(box, file);
  // Comes after the grab because done() hides the dialog, ending it as if OK were pressed.
  box->done(QMessageBox::Ok);
});

}  // namespace
