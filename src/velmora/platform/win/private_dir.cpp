/*
 * Creates or reuses a folder under a given parent, and replaces whole files in a folder. A folder
 * is reused only if it is a directory and not a reparse point; when the plain name cannot be had,
 * names with a random suffix are tried. New contents go to a temporary file beside the target and
 * are then moved over it, so a failed write leaves the old file in place.
 */
#include "velmora/platform/private_dir.h"

#include <algorithm>
#include <system_error>

#include "velmora/platform/system.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {

std::string private_folder_name(const std::string& stem) { return stem; }

bool is_private_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<std::string> private_folder(const std::string& parent, const std::string& stem) {
  if (parent.empty()) return std::nullopt;
  const std::string fixed = parent + "\\" + private_folder_name(stem);
  // An existing entry of this name will do only when it is a plain directory; a file or a junction
  // there leads to the suffixed names below.
  if ((::CreateDirectoryW(win::widen(fixed).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) &&
      is_private_folder(fixed))
    return fixed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = fixed + "-" + secure_random_token(6, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (::CreateDirectoryW(win::widen(path).c_str(), nullptr)) return path;
    // Only a name already taken is worth another try.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::nullopt;
}

void replace_file(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string target = folder + "\\" + name;
  std::wstring temp;
  win::Handle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    temp = win::widen(folder + "\\." + name + "." + secure_random_token(6, "abcdefghijklmnopqrstuvwxyz0123456789"));
    file =
        win::Handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && ::GetLastError() != ERROR_FILE_EXISTS)
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                              "cannot create a file in " + folder);
  }
  if (!file) throw std::system_error(EEXIST, std::generic_category(), "cannot create a file in " + folder);
  auto fail = [&](const std::string& what) {
    // Read before the clean-up, whose own calls may overwrite it.
    const DWORD error = ::GetLastError();
    file.reset();
    ::DeleteFileW(temp.c_str());
    throw std::system_error(static_cast<int>(error), std::system_category(), what + " " + target);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) fail("cannot write");
    done += written;
  }
  // The file was opened without sharing, so it has to be closed before it can be moved.
  file.reset();
  if (!::MoveFileExW(temp.c_str(), win::widen(target).c_str(), MOVEFILE_REPLACE_EXISTING)) fail("cannot replace");
}

}  // namespace velmora::platform
