/*
 * Supplies the placeholder notice and the non-blocking release of a page's own dispatcher.
 */
#include "velmora/gui/pages/page_support.h"

#include <QLabel>

#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

QString unbuilt_text(const QString& what) { return what + QStringLiteral(" is not in this build."); }

QLabel* unbuilt_notice(const QString& what, QWidget* parent) {
  auto* label = plain_label(new QLabel(unbuilt_text(what), parent));
  label->setObjectName(QStringLiteral("unbuiltNotice"));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

void retire_dispatcher(DeviceCommandDispatcher* dispatcher) {
  if (!dispatcher) return;
  dispatcher->stop();
  // A QThread must not be destroyed while it runs, so a dispatcher still winding down after stop()
  // is parked and only a finished one is deleted.
  if (dispatcher->isRunning())
    park_thread(dispatcher);
  else
    dispatcher->deleteLater();
}

}  // namespace velmora::gui
