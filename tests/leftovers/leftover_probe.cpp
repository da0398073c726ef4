// A test that leaves a child behind on purpose, for the leftover check's own
// test (self_test.sh runs it; CTest does not run it by itself). The child is
// `sleep`, started in a session of its own so that it outlives this process;
// its process id goes to the file named by VELMORA_LEFTOVER_PID_FILE.
#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

extern char** environ;

TEST(LeftoverProbe, LeavesAChildBehind) {
  const char* pid_file = std::getenv("VELMORA_LEFTOVER_PID_FILE");
  ASSERT_NE(pid_file, nullptr) << "run by tests/leftovers/self_test.sh";
  posix_spawnattr_t attr;
  ASSERT_EQ(posix_spawnattr_init(&attr), 0);
  ASSERT_EQ(posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID), 0);
  char sleep_arg[] = "sleep";
  char seconds[] = "120";
  char* argv[] = {sleep_arg, seconds, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, &attr, argv, environ), 0);
  posix_spawnattr_destroy(&attr);
  std::ofstream(pid_file) << child << "\n";
}
