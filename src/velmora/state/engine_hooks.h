#pragma once
// Connects the engine's configuration hooks to the settings store. Called
// once at start-up by each program (the command line before it dispatches,
// the desktop application before its first worker); calling it again
// installs the same hooks again.
//
// Nothing is read here: each hook reads the settings file when the engine
// asks, so a command that never needs a tool path or a download address
// never touches the file.
//
//  - the tool locator's `adb_path` / `scrcpy_path` setting (consulted only
//    when neither an explicit path nor VELMORA_ADB / VELMORA_SCRCPY is given);
//  - the tool cache's download hosts, the keys "tools_repository_url" and
//    "scrcpy_release_url" (outside the settings schema, kept in the file as
//    every unknown key is); a value that is not text counts as unset.
#include <QString>
#include <optional>

namespace velmora::settings {

void install_engine_hooks();

// The text of a key the schema does not know, or nothing when the file does
// not hold it as non-blank text. Never throws.
std::optional<QString> settings_endpoint(const QString& key);

}  // namespace velmora::settings
