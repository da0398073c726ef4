/*
 * Supplies the do-nothing defaults of a page without output, workers or use for facts.
 */
#include "velmora/gui/pages/tab_page.h"

namespace velmora::gui {

bool TabPage::save_output() { return false; }

QList<QThread*> TabPage::shutdown_threads() const noexcept { return {}; }

void TabPage::facts_learnt(const DeviceFacts&, bool) {}

}  // namespace velmora::gui
