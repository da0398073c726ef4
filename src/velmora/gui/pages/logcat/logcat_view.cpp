/*
 * Shows a notice where the log viewer would be: the constructor lays out that single widget, and
 * save_output() goes through save(), which only tells the user that there is nothing to save.
 */
#include "velmora/gui/pages/logcat/logcat_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/toolkit/prompt.h"

namespace velmora::gui {

LogcatPanel::LogcatPanel(std::shared_ptr<ADBHandler> handler, QWidget* parent)
    : TabPage(parent), handler_(std::move(handler)) {
  setObjectName(QStringLiteral("logcatPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(unbuilt_notice(QStringLiteral("Logcat capture"), this));
}

LogcatPanel::~LogcatPanel() = default;

void LogcatPanel::save() {
  inform(this, QStringLiteral("Save output"),
         unbuilt_text(QStringLiteral("Logcat capture")) + QStringLiteral(" There is nothing to save."));
}

bool LogcatPanel::save_output() {
  save();
  return true;
}

// Only the flag changes, as no capture runs here, so repeated calls are harmless.
void LogcatPanel::close_panel() noexcept { closed_ = true; }

}  // namespace velmora::gui
