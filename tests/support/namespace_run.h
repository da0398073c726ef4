#pragma once
// Runs some tests of this test program again inside new network, pid and
// mount namespaces of their own (loopback up), so that they may use fixed
// ports such as adb's 5037 and leave nothing behind: when the inner run
// ends, the kernel ends every process left in the namespaces. Needs root,
// unshare and ip.
#include <unistd.h>

#include <chrono>
#include <string>

#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::test {

struct NamespaceRun {
  // Why the run could not happen (not root, no unshare or ip, namespaces
  // refused); empty when it ran.
  std::string skip;
  bool timed_out = false;
  int exit_code = -1;
  std::string out;  // standard output and error together
};

// Re-runs this program with --gtest_filter=`filter` and `mark`=1 in its
// environment. `setup` is shell commands run first inside the namespaces
// (after loopback is up), each followed by "; ".
inline NamespaceRun run_in_namespaces(const std::string& filter, const std::string& mark,
                                      std::chrono::milliseconds timeout, const std::string& setup = {}) {
  NamespaceRun run;
  if (::geteuid() != 0) {
    run.skip = "making a network namespace needs root";
    return run;
  }
  const auto unshare = platform::find_executable("unshare");
  const auto ip = platform::find_executable("ip");
  if (!unshare || !ip) {
    run.skip = "unshare or ip is not installed";
    return run;
  }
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
            "set -e; ip link set lo up; " + setup + "exec \"$0\" --gtest_filter='" + filter + "'",
            platform::executable_path()};
  o.env_set = {{mark, "1"}};
  o.stderr_mode = platform::Output::Merge;
  platform::RunOptions r;
  r.timeout = timeout;
  const auto res = platform::run(o, r);
  run.out.assign(res.out.begin(), res.out.end());
  run.timed_out = res.timed_out;
  run.exit_code = res.exit_code;
  if (res.exit_code != 0 && run.out.find("Operation not permitted") != std::string::npos)
    run.skip = "namespaces cannot be made here: " + run.out;
  return run;
}

}  // namespace velmora::test
