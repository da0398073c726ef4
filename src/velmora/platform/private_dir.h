#pragma once
// Private folders below a shared temporary folder, and files replaced inside
// them by rename. For files that other programs read by name (the style
// sheet's images): another user of the machine can create names in the
// temporary folder first, so a folder is used only while it is this user's
// own, closed to everyone else and not a link, and a file is never written
// through a name that already exists. Standard C++ only.
#include <optional>
#include <string>

namespace velmora::platform {

// The fixed name of this user's folder `stem`: "<stem>-<user id>" on POSIX
// (so users sharing one temporary folder get one each), `stem` on Windows.
std::string private_folder_name(const std::string& stem);

// POSIX: a folder (not a link) owned by this user with mode 0700. Windows:
// a folder that is not a reparse point (the user's temporary folder is
// private already).
bool is_private_folder(const std::string& path);

// This user's private folder below `parent` (which must exist: it is never
// created): the fixed folder private_folder_name(stem), made by one mkdir
// with mode 0700 or found already private; when that name is taken by
// anything else, a fresh private "<fixed name>-XXXXXX" folder. Nothing when
// neither can be had.
std::optional<std::string> private_folder(const std::string& parent, const std::string& stem);

// Writes `bytes` to a new temporary file inside `folder` and renames it to
// `folder`/`name`, replacing whatever had that name (a link included, never
// its target). Throws std::system_error; no temporary file is left behind.
void replace_file(const std::string& folder, const std::string& name, const std::string& bytes);

}  // namespace velmora::platform
