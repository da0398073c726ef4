// The tests' own port picker: ports that two test processes hold at the same
// time never coincide, and none lies in the kernel's range of ports for
// port-0 binds and outgoing connections.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace {

constexpr int kPorts = 400;
const char* const kChildMark = "VELMORA_FREE_PORT_CHILD";

// Run as the child of the test below (this program with the mark set): takes
// the ports, prints them, and holds them until its input closes.
class FreePortChild : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv(kChildMark)) return;
    for (int i = 0; i < kPorts; ++i) std::printf("%d\n", velmora::test::free_port());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    ::_exit(0);
  }
};
[[maybe_unused]] ::testing::Environment* const free_port_child = ::testing::AddGlobalTestEnvironment(new FreePortChild);

int kernel_range_low() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 32768;
  in >> low;
  return low;
}

TEST(FreePort, TwoProcessesNeverHoldOnePortAndNoneIsTheKernels) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::setenv(kChildMark, "1", 1);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--gtest_filter=FreePort.*"), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);

  // The child's ports first: it holds them while this process takes its own.
  std::set<int> theirs;
  FILE* in = ::fdopen(from_child[0], "r");
  ASSERT_NE(in, nullptr);
  // GoogleTest's own lines come first; the ports are the lines of digits.
  char line[256];
  int given = 0;
  while (given < kPorts && std::fgets(line, sizeof line, in)) {
    int port = 0;
    char end = 0;
    if (std::sscanf(line, "%d%c", &port, &end) == 2 && end == '\n') {
      theirs.insert(port);
      ++given;
    }
  }
  ASSERT_EQ(given, kPorts) << "the child ended early";
  EXPECT_EQ(static_cast<int>(theirs.size()), kPorts) << "one process was given a port twice";

  const int low = kernel_range_low();
  std::vector<int> shared;
  std::set<int> mine_all;
  for (int i = 0; i < kPorts; ++i) {
    const int mine = velmora::test::free_port();
    EXPECT_TRUE(mine_all.insert(mine).second) << "this process was given " << mine << " twice";
    EXPECT_LT(mine, low);
    EXPECT_FALSE(mine >= 5554 && mine <= 5585) << mine;
    if (theirs.count(mine)) shared.push_back(mine);
  }
  for (int p : theirs) EXPECT_LT(p, low);
  EXPECT_TRUE(shared.empty()) << shared.size() << " ports held by both, the first " << shared.front();

  ::close(to_child[1]);
  std::fclose(in);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
