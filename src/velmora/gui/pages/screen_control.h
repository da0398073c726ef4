#pragma once
// What the device tab asks of the page that shows the device screen (the
// screen panel of Device Control): start it, pick a display, take a
// screenshot, and its display list. The tab finds it on the page it made
// (page_ability.h). UI thread only.
#include "velmora/core/display_records.h"
#include "velmora/gui/pages/screen_start_request.h"

namespace velmora::gui {

class ScreenControl {
 public:
  virtual ~ScreenControl() = default;

  // Starts the screen; unset fields follow the page's defaults.
  virtual void start_screen(const ScreenStartRequest& request) = 0;
  // The display manager, to pick the display the screen shows.
  virtual void choose_display() = 0;
  // A screenshot of the display the screen shows.
  virtual void screenshot() = 0;
  // The display list; a list the probe found (`quiet`: no notice); a new
  // scan (`quiet`: no notice).
  virtual const DisplayList& displays() const = 0;
  virtual void set_displays(const DisplayList& displays, bool quiet) = 0;
  virtual void refresh_displays(bool quiet) = 0;
};

}  // namespace velmora::gui
