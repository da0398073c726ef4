// The stop ladder on every system: a polite stop first, the grace time, then
// the hard stop and the reap, and nothing for a child that has ended. Its
// order is read off a recording child; a real child that ignores Ctrl+C
// (and, on POSIX, SIGTERM) shows that the ladder always ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract_support.h"
#include "velmora/platform/process.h"

namespace velmora::platform::contract {
namespace {

// Records the ladder's calls. It ends on the call named in `ends_on`
// ("terminate", "kill" or "" for never).
class RecordingChild final : public ChildProcess {
 public:
  explicit RecordingChild(std::string ends_on, bool ended = false) : ends_on_(std::move(ends_on)), ended_(ended) {}
  std::vector<std::string> calls;

  int pid() const override { return 1; }
  bool write_stdin(const void*, std::size_t) override { return false; }
  void close_stdin() noexcept override {}
  ReadStatus read(Stream, Bytes&, Millis) override { return ReadStatus::Eof; }
  std::optional<int> poll() noexcept override { return ended_ ? std::optional<int>(9) : std::nullopt; }
  std::optional<int> wait(Millis timeout) noexcept override {
    calls.push_back("wait " + std::to_string(timeout.count()));
    return poll();
  }
  void terminate() noexcept override { record("terminate"); }
  void kill() noexcept override { record("kill"); }
  void interrupt() noexcept override { record("interrupt"); }
  void close() noexcept override { record("close"); }

 private:
  void record(const std::string& call) {
    calls.push_back(call);
    if (call == ends_on_) ended_ = true;
  }
  std::string ends_on_;
  bool ended_;
};

TEST(StopLadderContract, ThePoliteStopComesFirstAndSufficesWhenTheChildEnds) {
  RecordingChild c("terminate");
  stop_child(c, Millis(700), Millis(300));
  EXPECT_EQ(c.calls, (std::vector<std::string>{"terminate", "wait 700"}));
}

TEST(StopLadderContract, TheHardStopFollowsTheGraceTimeThenTheReap) {
  RecordingChild c("kill");
  stop_child(c, Millis(700), Millis(300));
  EXPECT_EQ(c.calls, (std::vector<std::string>{"terminate", "wait 700", "kill", "wait 300"}));
}

TEST(StopLadderContract, AnEndedChildIsLeftAlone) {
  RecordingChild c("", true);
  stop_child(c, Millis(700), Millis(300));
  EXPECT_TRUE(c.calls.empty());
  EXPECT_EQ(c.poll(), std::optional<int>(9));
}

TEST(StopLadderContract, AChildThatIgnoresCtrlCIsStillStopped) {
  auto c = ChildProcess::start(child({"stubborn"}));
  ASSERT_NE(read_until(*c, Stream::Stdout, "ready\n").find("ready"), std::string::npos);
  const auto begin = std::chrono::steady_clock::now();
  stop_child(*c, Millis(300), Millis(5000));
  EXPECT_TRUE(c->poll().has_value());
  EXPECT_NE(c->poll().value_or(0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 6s);
}

TEST(StopLadderContract, AnEndedChildKeepsItsExitCode) {
  auto c = ChildProcess::start(child({"exit", "4"}));
  ASSERT_EQ(c->wait(10s), std::optional<int>(4));
  stop_child(*c, Millis(100), Millis(100));
  EXPECT_EQ(c->poll(), std::optional<int>(4));
}

}  // namespace
}  // namespace velmora::platform::contract
