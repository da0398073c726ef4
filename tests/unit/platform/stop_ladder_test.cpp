// The one way children are stopped: terminate, a grace time, kill, reap.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "velmora/platform/process.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Starts `script` under /bin/sh and waits for its first line, so that its
// signal set-up is done before the test stops it.
std::unique_ptr<ChildProcess> started(const std::string& script) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script};
  auto child = ChildProcess::start(o);
  Bytes out;
  while (std::string(out.begin(), out.end()).find("ready\n") == std::string::npos)
    if (child->read(Stream::Stdout, out, Millis(5000)) != ReadStatus::Data) break;
  return child;
}

TEST(StopLadder, AChildThatEndsOnTerminateIsNotKilled) {
  auto child = started("echo ready; exec sleep 100");
  const auto begin = std::chrono::steady_clock::now();
  stop_child(*child, Millis(5000), Millis(1000));
  EXPECT_EQ(child->poll(), std::optional<int>(-SIGTERM));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
}

TEST(StopLadder, AChildThatIgnoresTerminateIsKilledAfterTheGraceTime) {
  auto child = started("trap '' TERM; echo ready; exec sleep 100");
  const auto begin = std::chrono::steady_clock::now();
  stop_child(*child, Millis(300), Millis(1000));
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(child->poll(), std::optional<int>(-SIGKILL));
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 4s);
}

TEST(StopLadder, AnEndedChildKeepsItsExitCode) {
  auto child = started("echo ready; exit 4");
  ASSERT_EQ(child->wait(Millis(5000)), std::optional<int>(4));
  stop_child(*child, Millis(100), Millis(100));
  EXPECT_EQ(child->poll(), std::optional<int>(4));
}

}  // namespace
}  // namespace velmora::platform
