// Opening and revealing files on Linux and macOS: the desktop's opener
// (`xdg-open`, or `open` on macOS), found on the search path and started
// detached with its output discarded.
#include <string>
#include <vector>

#include "velmora/platform/desktop.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::platform {
namespace {

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
constexpr bool kMac = true;
#else
constexpr const char* kOpener = "xdg-open";
constexpr bool kMac = false;
#endif

bool start_opener(std::vector<std::string> args) {
  const auto exe = find_executable(kOpener);
  if (!exe) return false;
  ProcessOptions options;
  options.argv.push_back(*exe);
  for (auto& a : args) options.argv.push_back(std::move(a));
  options.stdin_mode = Input::Null;
  options.stdout_mode = Output::Null;
  options.stderr_mode = Output::Null;
  options.detached = true;
  try {
    // A detached child is not ours to reap: dropping the handle leaves it running.
    ChildProcess::start(options);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool open_path(const std::string& path) {
  if (path.empty()) return false;
  // A path that starts with "-" would read as an option to the opener.
  const std::string arg = path[0] == '-' ? "./" + path : path;
  return start_opener({arg});
}

bool reveal_path(const std::string& path) {
  if (path.empty()) return false;
  const std::string norm = normalize_path(path, false);
  if (kMac) return start_opener({"-R", norm[0] == '-' ? "./" + norm : norm});
  const std::string folder = parent_folder(norm, false);
  return start_opener({folder[0] == '-' ? "./" + folder : folder});
}

}  // namespace velmora::platform
