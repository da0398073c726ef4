#include "support/built_paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool is_file(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

const std::string& build_root() {
  static const std::string root = [] {
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) give_up("cannot read /proc/self/exe");
    exe.resize(static_cast<std::size_t>(n));
    for (std::string dir = parent_of(exe);; dir = parent_of(dir)) {
      if (is_file(dir + "/CMakeCache.txt")) return dir;
      if (dir == "/") give_up("no build folder (CMakeCache.txt) above " + exe);
    }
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
  return kept(rel.empty() || rel == "." ? root : root + "/" + rel);
}

}  // namespace

const char* build_path(const char* relative) { return joined(build_root(), relative); }
const char* source_path(const char* relative) { return joined(source_root(), relative); }

}  // namespace velmora::test
