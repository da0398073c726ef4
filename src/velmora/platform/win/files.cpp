// Files on Windows: LockFileEx for lock files, _commit for durable writes,
// the file system's times for change signatures.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "velmora/platform/files.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {

// Wraps file work in C runtime descriptors and turns them into Win32 handles where locking needs
// one. The open functions return -1 on failure, and their descriptors feed the lock, write, sync
// and close functions. Writing, syncing and closing return 0 or an errno value. The queries by
// path open and close their own handles, and those returning an optional give nothing when the
// entry cannot be read.
int open_lock_file(const std::string& path) {
  return ::_wopen(win::widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// Locks one byte at offset 0, which the zeroed OVERLAPPED selects; Windows allows this even in an
// empty file. False means either that another handle holds the lock or that the call failed.
bool try_lock_file(int fd) {
  OVERLAPPED overlapped{};
  return ::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)),
                      LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped) != 0;
}

bool lock_file(int fd) {
  // A handle opened for synchronous use: the call returns once the lock is
  // granted.
  OVERLAPPED overlapped{};
  return ::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &overlapped) !=
         0;
}

void unlock_and_close_file(int fd) {
  // UnlockFileEx needs exactly the range that was locked, so offset 0 and length 1 must match both
  // lock functions. Unlocking comes before closing because Windows may release a closed handle's
  // locks only later.
  OVERLAPPED overlapped{};
  ::UnlockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), 0, 1, 0, &overlapped);
  ::_close(fd);
}

int create_new_private_file(const std::string& path) {
  // _O_EXCL makes the open fail when the name already exists, so an existing file is never reused.
  return ::_wopen(win::widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int open_log_file(const std::string& path, bool create_new) {
  // _O_NOINHERIT keeps child processes from inheriting the descriptor. An existing file makes the
  // open fail with create_new and is emptied without it.
  const int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (create_new ? _O_EXCL : _O_TRUNC);
  return ::_wopen(win::widen(path).c_str(), flags, _S_IREAD | _S_IWRITE);
}

int write_all_to_file(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    // A write may take fewer bytes than asked: if 6 of 10 are taken, the next round starts at data
    // + 6 with 4 left.
    const int n = ::_write(fd, data + done, static_cast<unsigned>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // No progress without an error would otherwise loop forever.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_file(int fd) { return ::_commit(fd) == 0 ? 0 : errno; }

int close_file(int fd) { return ::_close(fd) == 0 ? 0 : errno; }

// The descriptor still owns this handle; close it through close_file, not CloseHandle.
std::intptr_t native_file_handle(int fd) { return static_cast<std::intptr_t>(::_get_osfhandle(fd)); }

std::optional<FileSignature> file_signature(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(win::widen(path));
  const auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  FileSignature signature{
      static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()),
      static_cast<long long>(size), 0, 0};
  // The file index and the change time, as POSIX has inode and ctime: a file
  // renamed over this one with the same size and modification time (an
  // atomic rewrite of a copy) is still a change.
  win::Handle h(::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Without a handle the signature still carries size and modification time, with inode and change
  // time left at 0.
  if (!h) return signature;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h.get(), &info))
    signature.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  FILE_BASIC_INFO basic{};
  // A ChangeTime of 116444736010000000 is 10000000 ticks past 1970 and gives 1000000000 ns.
  if (::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic))
    // 100 ns ticks since 1601 to nanoseconds since 1970.
    signature.ctime_ns = (basic.ChangeTime.QuadPart - 116444736000000000LL) * 100;
  return signature;
}

std::string_view text_line_break() { return "\r\n"; }

std::tm local_time(std::time_t t) {
  // Microsoft's localtime_s takes the result first and the time second, the reverse of the C11
  // order.
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

// Describes the entry itself: for a link, these are the link's own attributes, not its target's.
std::optional<EntryStatus> entry_status(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const std::wstring wide = win::widen(path);
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  EntryStatus st;
  st.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  st.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  st.size = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // For example, 116444736050000000 ticks are 11644473605 seconds since 1601, so mtime becomes
  // 5.0.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  st.mtime = static_cast<double>(ticks) / 1e7 - 11644473600.0;
  const bool read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The mode is made up from attributes, since Windows has no permission bits. A folder's
  // read-only attribute does not block writing into it, so it is ignored.
  st.mode = st.is_dir ? 0777u : (read_only ? 0444u : 0666u);
  return st;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  // Access 0 asks for metadata only, and FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be
  // opened. Links are followed, so a link and its target give the same identity.
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Bit 0 stands for A:, so a mask of 12 means C: and D:.
std::uint32_t logical_drive_mask() { return static_cast<std::uint32_t>(::GetLogicalDrives()); }

bool is_junction(const std::string& path) {
  const std::wstring wide = win::widen(path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set and would pass the reparse test, so it is ruled out
  // first.
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(wide.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  // dwReserved0 holds the reparse tag of a reparse point.
  return found.dwReserved0 == 0xA0000003u;  // IO_REPARSE_TAG_MOUNT_POINT
}

bool clear_read_only(const std::string& path) {
  const std::wstring wide = win::widen(path);
  const DWORD attrs = ::GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  // The call replaces the whole attribute set, so the other bits are passed back unchanged.
  return ::SetFileAttributesW(wide.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0;
}

}  // namespace velmora::platform
