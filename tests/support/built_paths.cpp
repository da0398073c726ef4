/*
 * Turns a path relative to the build or source folder into a C string that lasts until the program
 * ends. The build folder is found by climbing from the running executable, and the source folder
 * is then read from that folder's CMake cache, so a source lookup needs the build lookup to
 * succeed first. Each root is worked out once, on first use, and a failure aborts the program.
 */
#include "support/built_paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace velmora::test {
namespace {

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "built_paths: %s\n", why.c_str());
  std::abort();
}

const std::string& build_root() {
  static const std::string root = [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) give_up("cannot read /proc/self/exe");
    // For an executable /b/tests/unit/t this tries /b/tests/unit, /b/tests and then /b.
    for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / "CMakeCache.txt", ec)) return dir.string();
      // The parent of "/" is "/" itself, so without this stop the climb would never end.
      if (dir == dir.root_path()) break;
    }
    give_up("no build folder (CMakeCache.txt) above " + exe.string());
  }();
  return root;
}

const std::string& source_root() {
  static const std::string root = [] {
    const std::string cache = build_root() + "/CMakeCache.txt";
    std::ifstream in(cache);
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    // Also reached when the cache cannot be opened, since getline then yields no line.
    give_up("no CMAKE_HOME_DIRECTORY in " + cache);
  }();
  return root;
}

// Each joined path once, kept for the program's life (set nodes never move).
const char* kept(std::string path) {
  static std::mutex mutex;
  static std::set<std::string> paths;
  std::lock_guard<std::mutex> lock(mutex);
  return paths.insert(std::move(path)).first->c_str();
}

const char* joined(const std::string& root, const char* relative) {
  std::string rel = relative ? relative : "";
  // A null, empty or "." path gives the root itself, without a trailing slash.
  return kept(rel.empty() || rel == "." ? root : root + "/" + rel);
}

}  // namespace

const char* build_path(const char* relative) { return joined(build_root(), relative); }
const char* source_path(const char* relative) { return joined(source_root(), relative); }

}  // namespace velmora::test
