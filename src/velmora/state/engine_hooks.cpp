/*
 * Gives the engine two lookups backed by the settings: tool paths, converted between std::string
 * and QString on the way, and endpoints, which settings_endpoint trims and reduces to non-blank
 * text.
 */
#include "velmora/state/engine_hooks.h"

#include "velmora/state/settings.h"
#include "velmora/tools/tools.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace velmora::settings {

std::optional<QString> settings_endpoint(const QString& key) {
  try {
    const Json v = get(key);
    // Stops numbers, booleans and null here, so get<std::string>() below is reached with text
    // alone.
    if (!v.is_string()) return std::nullopt;
    const QString text = QString::fromStdString(v.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

void install_engine_hooks() {
  set_tool_setting_lookup([](const std::string& key) -> std::optional<std::string> {
    const auto path = settings_tool_path(QString::fromStdString(key));
    if (!path) return std::nullopt;
    return path->toStdString();
  });
  set_endpoint_lookup([](const QString& key) { return settings_endpoint(key); });
}

}  // namespace velmora::settings
