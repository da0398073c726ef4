// Files on POSIX systems: flock for lock files, fsync for durable writes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/platform/files.h"

namespace velmora::platform {

// Opened without O_TRUNC because the lock is not held yet: emptying the file here would wipe what
// the current holder wrote. The descriptor stays open until unlock_and_close_file.
int open_lock_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

// Returns at once. False covers a lock held through another open of the file and any other flock
// failure; errno tells them apart.
bool try_lock_file(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool lock_file(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

void unlock_and_close_file(int fd) {
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

int create_new_private_file(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int open_log_file(const std::string& path, bool create_new) {
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO without a reader; the flag is cleared once fstat has shown a regular file.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  flags |= create_new ? O_EXCL : O_TRUNC;
  const mode_t perms = create_new ? 0600 : 0666;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, perms);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after close, which could overwrite errno.
    errno = EINVAL;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Returns 0 or an errno value. A short write continues from done: with 10 bytes and a first write
// of 4, the next asks for 6 from offset 4.
int write_all_to_file(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_file(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int close_file(int fd) { return ::close(fd) == 0 ? 0 : errno; }

std::intptr_t native_file_handle(int fd) { return fd; }

std::optional<FileSignature> file_signature(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Times are whole nanoseconds: 2 s and 5 ns give 2000000005. Inode and change time also reveal a
  // file replaced or rewritten with its size and modification time kept.
  return FileSignature{static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec,
                       static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino),
                       static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec};
}

std::string_view text_line_break() { return "\n"; }

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::optional<EntryStatus> entry_status(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
  EntryStatus st;
  st.is_link = S_ISLNK(own.st_mode);
  st.size = static_cast<long long>(own.st_size);
  st.mtime = static_cast<double>(own.st_mtim.tv_sec) + static_cast<double>(own.st_mtim.tv_nsec) / 1e9;
  st.mode = static_cast<unsigned>(own.st_mode);
  if (st.is_link) {
    struct stat target {};
    // A link to a folder counts as a folder; a dangling link gives false. Size, mtime and mode
    // stay the link's own.
    st.is_dir = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  } else {
    st.is_dir = S_ISDIR(own.st_mode);
  }
  return st;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::uint32_t logical_drive_mask() { return 0; }

bool is_junction(const std::string&) { return false; }

bool clear_read_only(const std::string& path) {
  struct stat st {};
  // Links are refused because chmod would follow them and change the target.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

}  // namespace velmora::platform
