#pragma once
// What the device tab asks of the displays page: show a new display list,
// and whether it shows no display yet. The tab finds it on the page it made
// (page_ability.h). UI thread only.
#include "velmora/core/display_records.h"

namespace velmora::gui {

class DisplayWallControl {
 public:
  virtual ~DisplayWallControl() = default;

  virtual void show_displays(const DisplayList& displays) = 0;
  virtual bool shows_no_display() const = 0;
};

}  // namespace velmora::gui
