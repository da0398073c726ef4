// The parts of opening and revealing files that are the same on every
// system: path normalisation and Explorer's command-line text.
#include <string>
#include <vector>

#include "velmora/platform/desktop.h"

namespace velmora::platform {
namespace {

bool is_sep(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

// Splits off the root: "/" (POSIX), or a drive ("C:", "C:\"), a UNC share
// ("\\server\share\") or a lone "\" (Windows). The root keeps its own text,
// with the separator of the system.
std::string take_root(const std::string& path, bool windows, std::size_t& rest) {
  rest = 0;
  if (!windows) {
    if (!path.empty() && path[0] == '/') {
      // POSIX keeps exactly two leading slashes; one, or three and more, become one.
      std::size_t n = 0;
      while (n < path.size() && path[n] == '/') ++n;
      rest = n;
      return n == 2 ? "//" : "/";
    }
    return {};
  }
  std::string root;
  std::size_t i = 0;
  if (path.size() >= 2 && is_sep(path[0], true) && is_sep(path[1], true)) {
    // \\server\share
    i = 2;
    std::string server, share;
    while (i < path.size() && !is_sep(path[i], true)) server += path[i++];
    while (i < path.size() && is_sep(path[i], true)) ++i;
    while (i < path.size() && !is_sep(path[i], true)) share += path[i++];
    root = "\\\\" + server + (share.empty() ? "" : "\\" + share);
    bool sep = false;
    while (i < path.size() && is_sep(path[i], true)) ++i, sep = true;
    if (sep || !share.empty()) root += '\\';
    rest = i;
    return root;
  }
  if (path.size() >= 2 && path[1] == ':') {
    root = path.substr(0, 2);
    i = 2;
  }
  if (i < path.size() && is_sep(path[i], true)) {
    root += '\\';
    while (i < path.size() && is_sep(path[i], true)) ++i;
  }
  rest = i;
  return root;
}

}  // namespace

std::string normalize_path(const std::string& path, bool windows) {
  std::size_t i = 0;
  const std::string root = take_root(path, windows, i);
  const bool anchored = !root.empty() && is_sep(root.back(), windows);
  std::vector<std::string> parts;
  while (i < path.size()) {
    std::size_t j = i;
    while (j < path.size() && !is_sep(path[j], windows)) ++j;
    std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!anchored)
        parts.push_back(part);  // above a relative start
      // above the root: stays at the root
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = root;
  const char sep = windows ? '\\' : '/';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string parent_folder(const std::string& path, bool windows) {
  const std::string norm = normalize_path(path, windows);
  std::size_t i = 0;
  const std::string root = take_root(norm, windows, i);
  const std::size_t cut = norm.find_last_of(windows ? "/\\" : "/");
  if (cut == std::string::npos || cut < root.size()) return root.empty() ? "." : root;
  return norm.substr(0, cut);
}

std::optional<std::string> explorer_select_command(const std::string& path) {
  for (unsigned char c : path)
    if (c == '"' || c < 0x20 || c == 0x7f) return std::nullopt;
  return "explorer /select,\"" + normalize_path(path, true) + "\"";
}

}  // namespace velmora::platform
