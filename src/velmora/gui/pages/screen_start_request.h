#pragma once
// A start request of the screen panel. UI thread only.
#include <QString>
#include <optional>

namespace velmora::gui {

// A start request of the screen panel; every field optional.
struct ScreenStartRequest {
  std::optional<long long> display_id;
  std::optional<bool> compat;
  std::optional<bool> embed;
  std::optional<QString> record;
  std::optional<QString> record_format;
  std::optional<QString> camera;
  bool retry = false;
};

}  // namespace velmora::gui
