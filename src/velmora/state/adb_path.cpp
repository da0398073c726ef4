/*
 * Tries the configured adb path first and the managed copy second, and turns an exception from
 * either into no path.
 */
#include "velmora/state/adb_path.h"

#include "velmora/state/settings.h"
#include "velmora/toolsdl/toolsdl.h"

namespace velmora {

std::optional<QString> gui_adb_path() {
  try {
    if (auto configured = settings::settings_tool_path(QStringLiteral("adb_path"))) return configured;
    return managed_adb();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace velmora
