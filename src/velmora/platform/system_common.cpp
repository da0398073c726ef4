// System services shared by every build: the OS profiles, executable lookup
// over a folder list, the injectable clock and random tokens.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "velmora/platform/system.h"

namespace velmora::platform {

OsProfile windows_os_profile() {
  OsProfile p;
  p.windows = true;
  p.exe_suffix = ".exe";
  p.path_list_separator = ';';
  p.dir_separator = '\\';
  p.name = "windows";
  return p;
}

OsProfile linux_os_profile() {
  OsProfile p;
  p.path_list_separator = ':';
  p.dir_separator = '/';
  p.name = "linux";
  return p;
}

OsProfile host_os_profile() {
#if defined(_WIN32)
  return windows_os_profile();
#elif defined(__APPLE__)
  OsProfile p = linux_os_profile();
  p.macos = true;
  p.name = "darwin";
  return p;
#else
  return linux_os_profile();
#endif
}

namespace {

// Never destroyed, like the profiles: a thread that still runs while the
// process ends (a shell's stop) may ask for the profile after the exit-time
// destructors have run.
std::mutex& profile_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Profiles handed out stay alive: a caller may keep the reference while a
// test installs another profile, or while the process ends.
std::vector<std::unique_ptr<OsProfile>>& profiles() {
  static auto* all = new std::vector<std::unique_ptr<OsProfile>>;
  return *all;
}

std::atomic<const OsProfile*>& current_profile() {
  static std::atomic<const OsProfile*> current{nullptr};
  return current;
}

bool has_separator(const std::string& name, const OsProfile& os) {
  if (name.find('/') != std::string::npos) return true;
  return os.windows && (name.find('\\') != std::string::npos || name.find(':') != std::string::npos);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    auto end = s.find(sep, start);
    std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// The names to try for `name`: on Windows the name with each PATHEXT
// extension, or the name itself when it already carries one of them.
std::vector<std::string> candidates(const std::string& name, const OsProfile& os) {
  if (!os.windows) return {name};
  std::string pathext = getenv("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
  std::vector<std::string> exts = split(pathext, ';');
  if (std::find(exts.begin(), exts.end(), ".EXE") == exts.end() &&
      std::find(exts.begin(), exts.end(), ".exe") == exts.end())
    exts.push_back(".EXE");
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    std::string ext = lower(name.substr(dot));
    for (const auto& e : exts)
      if (lower(e) == ext) return {name};
  }
  std::vector<std::string> out;
  for (const auto& e : exts) {
    out.push_back(name + lower(e));
    if (lower(e) != e) out.push_back(name + e);
  }
  return out;
}

bool usable(const std::string& path, const OsProfile& os) {
  if (os.windows && !host_os_profile().windows) {
    // A Windows profile on another system (tests): any regular file will do.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }
  return is_executable_file(path);
}

std::string join(const std::string& folder, const std::string& name, const OsProfile& os) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || (os.windows && last == '\\')) return folder + name;
  // The folder's own separator wins (a Windows profile in tests on another system).
  char sep = os.dir_separator;
  if (folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos) sep = '/';
  return folder + sep + name;
}

class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
};

std::atomic<Clock*>& clock_override() {
  static std::atomic<Clock*> c{nullptr};
  return c;
}

}  // namespace

const OsProfile& os_profile() {
  if (const OsProfile* p = current_profile().load()) return *p;
  std::lock_guard<std::mutex> lock(profile_mutex());
  if (const OsProfile* p = current_profile().load()) return *p;
  profiles().push_back(std::make_unique<OsProfile>(host_os_profile()));
  current_profile().store(profiles().back().get());
  return *profiles().back();
}

void set_os_profile_for_tests(std::optional<OsProfile> profile) {
  std::lock_guard<std::mutex> lock(profile_mutex());
  profiles().push_back(std::make_unique<OsProfile>(profile ? *profile : host_os_profile()));
  current_profile().store(profiles().back().get());
}

std::optional<std::string> find_executable_in(const std::string& name, const std::vector<std::string>& folders) {
  if (name.empty()) return std::nullopt;
  const OsProfile& os = os_profile();
  const auto names = candidates(name, os);
  if (has_separator(name, os)) {
    for (const auto& n : names)
      if (usable(n, os)) return n;
    return std::nullopt;
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    for (const auto& n : names) {
      std::string path = join(folder, n, os);
      if (usable(path, os)) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_executable(const std::string& name) {
  const OsProfile& os = os_profile();
  // No current folder is searched: an empty PATH entry is skipped.
  std::string path = getenv("PATH").value_or(os.windows ? "" : "/usr/local/bin:/usr/bin:/bin");
  return find_executable_in(name, split(path, os.path_list_separator));
}

Clock& clock() {
  static RealClock real;
  Clock* c = clock_override().load();
  return c ? *c : real;
}

void set_clock_for_tests(Clock* c) { clock_override().store(c); }

std::string secure_random_token(std::size_t chars, const std::string& alphabet) {
  const std::size_t n = alphabet.size();
  if (n == 0) throw std::invalid_argument("the alphabet of a random token is empty");
  if (n > 65536) throw std::invalid_argument("the alphabet of a random token is too large");
  // Rejection sampling: values at or above the largest multiple of n are
  // drawn again, so every character is equally likely.
  const bool wide = n > 256;
  const std::uint32_t range = wide ? 65536u : 256u;
  const std::uint32_t limit = range - range % static_cast<std::uint32_t>(n);
  std::string token;
  token.reserve(chars);
  std::uint8_t buf[256];
  std::size_t pos = sizeof buf;
  const std::size_t step = wide ? 2 : 1;
  while (token.size() < chars) {
    if (pos + step > sizeof buf) {
      secure_random_bytes(buf, sizeof buf);
      pos = 0;
    }
    std::uint32_t v = buf[pos];
    if (wide) v = (v << 8) | buf[pos + 1];
    pos += step;
    if (v >= limit) continue;
    token.push_back(alphabet[v % n]);
  }
  return token;
}

}  // namespace velmora::platform
