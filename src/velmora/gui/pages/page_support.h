#pragma once
// Small helpers the device tab's pages share: the notice a page shows while
// its real body is not in this build, and the retirement of a command
// dispatcher a page made for itself. UI thread only.
#include <QString>

class QLabel;
class QWidget;

namespace velmora::gui {

class DeviceCommandDispatcher;

// A centred, word-wrapped plain-text label "<what> is not in this build."
// (object name `unbuiltNotice`), owned by `parent`.
QLabel* unbuilt_notice(const QString& what, QWidget* parent);

// The notice's text.
QString unbuilt_text(const QString& what);

// Stops a dispatcher its owner made and lets it go without waiting: a
// running one is parked until its thread ends, an idle one is deleted.
void retire_dispatcher(DeviceCommandDispatcher* dispatcher);

}  // namespace velmora::gui
