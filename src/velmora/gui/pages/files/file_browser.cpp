#include "velmora/gui/pages/files/file_browser.h"

#include <QLabel>
#include <QVBoxLayout>

#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/page_support.h"

namespace velmora::gui {

FileBrowser::FileBrowser(std::shared_ptr<ADBHandler> handler, const QString& start_folder,
                         std::shared_ptr<AdbGate> adb_gate, QWidget* parent)
    : TabPage(parent), handler_(std::move(handler)), start_folder_(start_folder), adb_gate_(std::move(adb_gate)) {
  setObjectName(QStringLiteral("fileBrowser"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(unbuilt_notice(QStringLiteral("The file manager"), this));
}

FileBrowser::~FileBrowser() = default;

void FileBrowser::close_panel() noexcept { closed_ = true; }

}  // namespace velmora::gui
