#pragma once
// The desktop application's benchmarks measure it with an adb server of its
// own: as root, a benchmark runs itself again in network, pid and mount
// namespaces of its own, with only the loopback interface up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::bench {

// Outside the namespaces, as root: runs this program again inside them
// with `args` (at most nine), marked by the environment variable `mark`,
// and gives its exit code. Otherwise nothing: the caller measures in this
// process (`name` says on standard error when that is without namespaces).
inline std::optional<int> rerun_in_private_namespaces(const char* mark, const char* name,
                                                      const std::vector<std::string>& args = {}) {
  if (std::getenv(mark)) return std::nullopt;
  if (::geteuid() == 0) {
    const auto unshare = platform::find_executable("unshare");
    const auto ip = platform::find_executable("ip");
    if (unshare && ip) {
      std::string script = "set -e; ip link set lo up; exec \"$0\"";
      for (std::size_t i = 1; i <= args.size() && i <= 9; ++i) script += " \"$" + std::to_string(i) + "\"";
      platform::ProcessOptions o;
      o.argv = {*unshare,
                "-n",
                "-p",
                "-f",
                "-m",
                "--mount-proc",
                "--kill-child",
                "sh",
                "-c",
                script,
                platform::executable_path()};
      o.argv.insert(o.argv.end(), args.begin(), args.end());
      o.env_set = {{mark, "1"}};
      o.stdin_mode = platform::Input::Null;
      o.stdout_mode = platform::Output::Inherit;
      o.stderr_mode = platform::Output::Inherit;
      return platform::run(o).exit_code;
    }
  }
  std::fprintf(stderr, "%s: not root: measured without a namespace of its own\n", name);
  return std::nullopt;
}

}  // namespace velmora::bench
