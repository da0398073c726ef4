#include "velmora/state/adb_path.h"

#include <QFileInfo>

#include "velmora/config.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"

namespace velmora {

std::optional<QString> gui_adb_path() {
  try {
    if (auto configured = settings::settings_tool_path(QStringLiteral("adb_path"))) return configured;
    const QString name = QStringLiteral("adb") + QString::fromStdString(platform::os_profile().exe_suffix);
    const QString managed = user_path(QStringLiteral("tools"), QStringLiteral("platform-tools"), name);
    if (QFileInfo(managed).isFile()) return managed;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace velmora
