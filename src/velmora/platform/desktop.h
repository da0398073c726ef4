#pragma once
// Handing a file to the desktop: opening it with its default application and
// showing it in the system file manager. Standard C++ only (UTF-8 paths), so
// the Windows implementation compiles with the mingw-w64 cross compiler.
//
// Both calls start the opener and return at once; nothing is waited for.
// They answer whether an opener could be started and never throw: a system
// without a file manager simply shows nothing.
#include <optional>
#include <string>

namespace velmora::platform {

// Windows: the shell's default open action (a double-click in Explorer).
// macOS: `open PATH`. Elsewhere: `xdg-open PATH`. The opener is looked up on
// the search path and started detached.
bool open_path(const std::string& path);

// Windows: Explorer with the file selected. macOS: `open -R PATH`. Elsewhere
// `xdg-open` with the folder that holds the file ("." when the path has no
// folder part): the file itself cannot be selected there.
bool reveal_path(const std::string& path);

// The path with redundant separators and "." and ".." parts removed; with
// `windows` both slashes count as separators and the result uses
// backslashes. A drive ("C:") or UNC prefix ("\\server\share") is kept.
// An empty result is ".".
std::string normalize_path(const std::string& path, bool windows);

// The folder part of a normalised path, "." when it has none.
std::string parent_folder(const std::string& path, bool windows);

// The command-line text that makes Explorer open the folder with `path`
// selected: explorer /select,"<path>" (the path normalised for Windows, in
// double quotes right after the comma). This is the one command line that is
// not built from an argument vector, because Explorer parses its own.
// Nothing for a path that holds a double quote or a control character: no
// Windows file name has one, and such text would change the command.
std::optional<std::string> explorer_select_command(const std::string& path);

}  // namespace velmora::platform
