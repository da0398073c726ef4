#pragma once
// Files below the level of QFile: lock files, new private files, log files
// shared with a child, durable writes and change signatures. Descriptors
// are POSIX file descriptors, or C runtime descriptors on Windows. Paths are
// UTF-8. Functions that return -1 leave the reason in errno. Standard C++ only.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Opens (creating when missing) a file that is only ever locked, for appending.
int open_lock_file(const std::string& path);
// Takes an exclusive lock on the open file without waiting; false when
// another holder has it.
bool try_lock_file(int fd);
// Takes the same lock, waiting as long as another holder has it; false on
// an error of the system's.
bool lock_file(int fd);
void unlock_and_close_file(int fd);

// Creates a new file that only this user can read and write; -1 (errno
// EEXIST) when the name is taken.
int create_new_private_file(const std::string& path);

// Opens a log file for a child's output. `create_new`: the file must not
// exist yet and is made private; otherwise an existing file is emptied.
// POSIX: no link is followed in the last component, and a FIFO or device is
// refused without blocking.
int open_log_file(const std::string& path, bool create_new);

// Writes everything; 0, or the errno of the failed write.
int write_all_to_file(int fd, const char* data, std::size_t size);
// Forces the written data to the disk; 0 or errno.
int sync_file(int fd);
// 0 or errno.
int close_file(int fd);
// The descriptor as the process layer takes it (a HANDLE on Windows).
std::intptr_t native_file_handle(int fd);

// What changes when a file is rewritten: its modification time and size,
// and where the system has them its identity and change time.
struct FileSignature {
  long long mtime_ns = 0;
  long long size = 0;
  unsigned long long inode = 0;
  long long ctime_ns = 0;
  bool operator==(const FileSignature&) const = default;
};
std::optional<FileSignature> file_signature(const std::string& path);

// The line break of text files written for people on this system
// ("\r\n" on Windows).
std::string_view text_line_break();

// Broken-down local time.
std::tm local_time(std::time_t t);

// ---- the Files page's view of the file system ----
// One directory entry as listed: its own status (a link is not followed),
// whether it is a folder once links are followed, its size, its
// modification time (seconds since the epoch) and its mode bits.
struct EntryStatus {
  bool is_link = false;
  bool is_dir = false;
  long long size = 0;
  double mtime = 0;
  unsigned mode = 0;
};
// Nothing when the entry's own status cannot be read.
std::optional<EntryStatus> entry_status(const std::string& path);

// The identity of what a path names after links are followed: device and
// inode (volume serial and file index on Windows). Nothing when it cannot
// be read.
struct FileIdentity {
  unsigned long long device = 0;
  unsigned long long index = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::string& path);

// The logical drives as a bit mask (bit 0 is A:); 0 off Windows or when the
// system cannot tell.
std::uint32_t logical_drive_mask();
// Whether the entry is a directory junction (a mount-point reparse point);
// false off Windows.
bool is_junction(const std::string& path);
// Makes the entry writable again (clears the read-only attribute on
// Windows, adds the owner's write bit elsewhere); false when that failed.
bool clear_read_only(const std::string& path);

}  // namespace velmora::platform
