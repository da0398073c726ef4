#pragma once
// What the display listings (core/displays.cpp, scrcpy's own list) return,
// and the parser of Android's display dumps.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "velmora/util/json_fwd.h"

namespace velmora {

// One display entry. `name`, `unique_id` and `physical_id` come only from
// the adb listing; scrcpy's list carries `id` and `size`. The physical id is
// an unsigned 64-bit integer kept exact (never through floating point).
struct DisplayInfo {
  long long id = 0;
  QString size;
  std::optional<QString> name;
  std::optional<QString> unique_id;
  std::optional<std::uint64_t> physical_id;

  // {"id", "size"[, "name"][, "unique_id"][, "physical_id"]}
  util::Json to_json() const;
  bool operator==(const DisplayInfo&) const = default;
};
using DisplayList = std::vector<DisplayInfo>;

namespace displays {
// Display records from `cmd display get-displays` or `dumpsys display`
// text, sorted by id, one per id (the last entry of a display wins).
DisplayList parse_display_info(const QString& text);
}  // namespace displays

}  // namespace velmora
