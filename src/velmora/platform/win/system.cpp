// Windows system services: environment (UTF-16), the profile and temporary
// folders, the executable's location and the system's random generator.
#include "velmora/platform/win/win_util.h"
// windows.h first: the headers below need its types.
#include <bcrypt.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "velmora/platform/process_ids.h"
#include "velmora/platform/system.h"

namespace velmora::platform {

long long current_process_id() { return static_cast<long long>(::GetCurrentProcessId()); }

// The result has three forms: nullopt when no such process runs, an empty string when it runs but
// its start time cannot be read, otherwise the creation time as a decimal number. Windows reuses
// process ids, so the id and the mark together tell a process from a later one with the same id.
std::optional<std::string> process_start_mark(long long pid) {
  // The range check comes before the cast to DWORD, which would otherwise cut a larger number down
  // to some other process's id.
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return std::nullopt;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) {
    // A process this user may not look at still runs.
    if (::GetLastError() == ERROR_ACCESS_DENIED) return std::string();
    return std::nullopt;
  }
  DWORD code = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  // A process object outlives its process while a handle to it is open, so a successful
  // OpenProcess alone does not prove that the process runs.
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  const bool timed = ::GetProcessTimes(h, &created, &exited, &kernel, &user);
  ::CloseHandle(h);
  if (!running) return std::nullopt;
  if (!timed) return std::string();
  // FILETIME keeps its 64 bits in two halves: high 1 and low 2 give 4294967298.
  const unsigned long long t = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(t);
}

// A variable that is set but empty gives an empty string, a missing one gives nullopt.
std::optional<std::string> getenv(const std::string& name) {
  std::wstring wname = win::widen(name);
  std::vector<wchar_t> buf(256);
  // Clearing the last error first lets a zero result be read correctly: a stale "not found" code
  // would make an empty variable look missing.
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // When the value fits, n excludes the terminator; otherwise it is the size needed including
    // it. A value of 300 characters first gives 301, the buffer grows to 302, and the second call
    // returns 300. The loop also covers a value that grows between calls.
    if (n < buf.size()) return win::narrow(buf.data(), n);
    buf.resize(n + 1);
  }
}

std::string home_dir() {
  if (auto p = getenv("USERPROFILE"); p && !p->empty()) return *p;
  auto drive = getenv("HOMEDRIVE");
  auto path = getenv("HOMEPATH");
  // HOMEDRIVE holds only the drive and HOMEPATH the rest, such as "C:" and "\Users\x", so the two
  // are joined without a separator.
  if (drive && path && !path->empty()) return *drive + *path;
  PWSTR folder = nullptr;
  std::string home;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)) && folder)
    home = win::narrow(std::wstring(folder));
  // The shell allocates this string and the caller must free it, after it has been copied into
  // home.
  if (folder) ::CoTaskMemFree(folder);
  return home.empty() ? std::string("C:\\") : home;
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::string temp_dir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  // The system's path ends in a separator, which is cut below so that callers can add their own:
  // "D:\tmp\" becomes "D:\tmp". The length limit of 3 keeps the root "D:\" whole.
  std::string dir = n ? win::narrow(buf, n) : std::string("C:\\Windows\\Temp\\");
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

std::string make_temp_dir(const std::string& prefix) {
  // The user's temporary folder is private to the user; the new folder
  // inherits its access rules. A random name cannot be guessed ahead.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = temp_dir() + "\\" + (prefix.empty() ? std::string("velmora") : prefix) + "-" +
                       secure_random_token(10, "abcdefghijklmnopqrstuvwxyz0123456789");
    // CreateDirectoryW fails if the name exists, so success means this call made the folder. Only
    // a name collision leads to another try; other errors throw at once.
    if (::CreateDirectoryW(win::widen(path).c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("cannot create a temporary folder below " + temp_dir() + ": " +
                               win::error_text(::GetLastError()));
  }
  throw std::runtime_error("cannot create a temporary folder below " + temp_dir());
}

std::string executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw std::runtime_error("cannot find the running executable: " + win::error_text(::GetLastError()));
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n proves it
    // complete. The buffer doubles from 260 to 520 and so on.
    if (n < buf.size()) return win::narrow(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string executable_dir() {
  std::string path = executable_path();
  auto sep = path.find_last_of("\\/");
  return sep == std::string::npos ? std::string(".") : path.substr(0, sep);
}

// Checks only that the path exists and is not a folder; neither the extension nor the access
// rights are looked at.
bool is_executable_file(const std::string& path) {
  DWORD attrs = ::GetFileAttributesW(win::widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

void secure_random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    // BCryptGenRandom takes a 32-bit length, so large requests go in pieces of at most 1 MiB: 2.5
    // MiB takes three calls. A size of 0 makes no call.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 20));
    if (::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      throw std::runtime_error("no secure random source");
    p += chunk;
    size -= chunk;
  }
}

bool system_alert_sound() { return ::MessageBeep(MB_ICONHAND) != FALSE; }

// One list element per argument. With --exact and --id the package must match the whole id, not
// part of a name.
std::vector<std::string> package_upgrade_command(const std::string& package) {
  return {"winget",
          "upgrade",
          "--exact",
          "--id",
          package,
          "--silent",
          "--disable-interactivity",
          "--accept-package-agreements",
          "--accept-source-agreements"};
}

std::vector<std::string> package_index_refresh_command() { return {}; }

bool package_manager_needs_superuser() { return false; }

bool is_superuser() { return false; }

bool in_remote_desktop_session() { return ::GetSystemMetrics(SM_REMOTESESSION) != 0; }

void set_thread_name(const char*) {}

void release_free_memory() {}

}  // namespace velmora::platform
