/*
 * Makes folders closed to other users and swaps whole files into a given folder. private_folder
 * tries a fixed per-user name, then a random one, and accepts either only after is_private_folder
 * has checked it. replace_file writes a temporary file and renames it over the target, so a reader
 * opening the name finds the old content or the new, not a part.
 */
#include "velmora/platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace velmora::platform {

std::string private_folder_name(const std::string& stem) { return stem + "-" + std::to_string(::geteuid()); }

bool is_private_folder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // The mode must be exactly 0700: 0750 is refused, and so is 01700 with its sticky bit. A link
  // fails S_ISDIR because lstat does not follow it.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

std::optional<std::string> private_folder(const std::string& parent, const std::string& stem) {
  if (parent.empty()) return std::nullopt;
  const std::string fixed = parent + "/" + private_folder_name(stem);
  // One mkdir: a missing parent stays missing. An existing name counts only
  // when it is already private; a link, another user's folder or an open
  // folder is left alone.
  if ((::mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) && is_private_folder(fixed)) return fixed;
  std::string pattern = fixed + "-XXXXXX";
  if (::mkdtemp(pattern.data()) && is_private_folder(pattern)) return pattern;
  return std::nullopt;
}

void replace_file(const std::string& folder, const std::string& name, const std::string& bytes) {
  const std::string target = folder + "/" + name;
  // Kept in the target's own folder because rename cannot cross file systems.
  std::string temp = folder + "/." + name + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a file in " + folder);
  auto fail = [&](int error, const std::string& what) {
    ::unlink(temp.c_str());
    throw std::system_error(error, std::generic_category(), what + " " + target);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      fail(error, "cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // errno is copied into the argument before fail calls unlink, which could change it.
  if (::close(fd) != 0) fail(errno, "cannot write");
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno, "cannot replace");
}

}  // namespace velmora::platform
