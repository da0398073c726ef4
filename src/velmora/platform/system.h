#pragma once
// Environment, folders, executable lookup, the OS profile, clocks and a
// secure random source. Standard C++ only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// ---- environment (read at the moment of the call, never cached) ----
std::optional<std::string> getenv(const std::string& name);
// Home folder: HOME (POSIX) or USERPROFILE / HOMEDRIVE+HOMEPATH (Windows).
std::string home_dir();
std::string temp_dir();
// A new folder below temp_dir() that only this user can enter.
std::string make_temp_dir(const std::string& prefix);
// The folder holding the running executable.
std::string executable_dir();
std::string executable_path();

// Whether this process's standard output, or its standard error, is a
// terminal (a console).
bool stdout_is_terminal();
bool stderr_is_terminal();

// ---- the OS profile ----
struct OsProfile {
  bool windows = false;
  bool macos = false;
  std::string exe_suffix;    // ".exe" on Windows
  char path_list_separator;  // ':' or ';'
  char dir_separator;        // '/' or '\\'
  std::string name;          // "linux", "windows", "darwin"
};
// The profile of this build; tests may replace it.
const OsProfile& os_profile();
OsProfile host_os_profile();
OsProfile windows_os_profile();
OsProfile linux_os_profile();
void set_os_profile_for_tests(std::optional<OsProfile> profile);

// Looks `name` up on the search path (PATH, with PATHEXT on Windows);
// a name holding a separator is checked as given.
std::optional<std::string> find_executable(const std::string& name);
// The same over an explicit folder list (for tests and fixed folders).
std::optional<std::string> find_executable_in(const std::string& name, const std::vector<std::string>& folders);
bool is_executable_file(const std::string& path);

// The system package manager's upgrade of one package, as an argument
// vector (winget on Windows, Homebrew on macOS, apt-get elsewhere).
std::vector<std::string> package_upgrade_command(const std::string& package);
// What the package manager runs first so that the upgrade sees the newest
// published version (apt-get update); empty where the upgrade refreshes its
// own index (winget, Homebrew).
std::vector<std::string> package_index_refresh_command();
// Whether the package manager changes the system's packages and so needs
// the superuser (apt-get; not winget or Homebrew).
bool package_manager_needs_superuser();
// Whether this process runs as the superuser (effective user 0; never on
// Windows).
bool is_superuser();

// Windows: this session is a remote desktop. Elsewhere false.
bool in_remote_desktop_session();

// Names the calling thread for debuggers and process listings, where the
// system has thread names (at most 15 bytes show on Linux).
void set_thread_name(const char* name);

// ---- memory ----
// Hands the memory that the allocator holds free back to the system, after
// a large release (a cleared view, a closed tab): glibc keeps freed heap
// pages resident until it is asked. Costs a walk over the heap, so it is for
// the end of something big, never for a loop. Elsewhere it does nothing.
void release_free_memory();

// ---- clocks (injectable) ----
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() = 0;
  virtual std::chrono::system_clock::time_point wall_now() = 0;
};
Clock& clock();
void set_clock_for_tests(Clock* clock);  // nullptr restores the real one

// ---- the system's alert sound ----
// Plays the system's critical-stop alert (the message beep on Windows);
// false where the system has none or it failed, so that the caller can fall
// back to its own beep.
bool system_alert_sound();

// ---- secure random source ----
void secure_random_bytes(void* out, std::size_t size);
std::string secure_random_token(std::size_t chars, const std::string& alphabet);

}  // namespace velmora::platform
