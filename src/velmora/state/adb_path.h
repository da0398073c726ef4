#pragma once
#include <QString>
#include <optional>

namespace velmora {

// The one adb executable of the desktop application's workers: the
// `adb_path` setting (trimmed) when not blank, else the managed
// platform-tools adb when that file exists, else nothing (the tool locator
// then searches). Never throws.
std::optional<QString> gui_adb_path();

}  // namespace velmora
