// The child-process contract of the seam, the same on every system: a child
// gets its arguments, environment and working folder exactly; its exit code
// comes back; its pipes carry bytes both ways; a time-out, a kill and a close
// stop it together with what it started.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "contract_support.h"
#include "velmora/platform/files.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"

namespace velmora::platform::contract {
namespace {

// Undoes the child's output format, in which a NUL ends each argument: "plain\0\0two words\0"
// gives "plain", "" and "two words". An empty argument thus stays visible. Bytes after the last
// NUL are dropped.
std::vector<std::string> split_at_nul(const std::string& s) {
  std::vector<std::string> out;
  std::string::size_type from = 0;
  for (auto at = s.find('\0'); at != std::string::npos; at = s.find('\0', from)) {
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

TEST(ProcessContract, ArgumentsReachTheChildByteForByte) {
  // What a device or a user may hand over as one argument: never split,
  // never interpreted by a shell, never taken for an option of the child's.
  const std::vector<std::string> hostile = {"plain",
                                            "",
                                            "two words",
                                            " lead and trail ",
                                            "quote\"inside",
                                            "\"",
                                            "\\",
                                            "back\\slash\\",
                                            "trailing\\\\",
                                            "slash before quote\\\"",
                                            "$(echo hacked)",
                                            "`id`",
                                            "; rm -rf x",
                                            "a & b | c",
                                            "-leading-dash",
                                            "--option=value",
                                            "'single'",
                                            "\u2018curly\u2019 \u201cdouble\u201d",
                                            "<b>markup</b>",
                                            "line\nfeed",
                                            "tab\there",
                                            "%PATH%",
                                            "^caret",
                                            "caf\u00e9 \u20ac \u65e5\u672c"};
  // The first word picks what the child does and is not echoed, so the output is compared with
  // `hostile` alone.
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), hostile.begin(), hostile.end());
  const RunResult r = run(child(args));
  EXPECT_EQ(r.exit_code, 0);
  // NUL is a sound separator because no argument can contain one, whereas a line feed or a blank
  // occurs in the list itself.
  EXPECT_EQ(split_at_nul(text(r.out)), hostile);
}

TEST(ProcessContract, EnvironmentChangesReachOnlyTheChild) {
  // Without a PATH in this process, "PATH unset" in the child would prove nothing.
  ASSERT_TRUE(getenv("PATH").has_value());
  ProcessOptions o = child({"env", "VELMORA_CONTRACT_SET", "VELMORA_CONTRACT_ODD", "PATH"});
  // The second value holds "=" itself: only the first "=" in an environment entry parts the name
  // from the value.
  o.env_set = {{"VELMORA_CONTRACT_SET", "a value; $(not run) \u00e9"}, {"VELMORA_CONTRACT_ODD", "x=y=z"}};
  o.env_unset = {"PATH"};
  const RunResult r = run(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(text(r.out),
            "VELMORA_CONTRACT_SET=a value; $(not run) \u00e9\n"
            "VELMORA_CONTRACT_ODD=x=y=z\n"
            "PATH unset\n");
  // The changes belong to the child's own environment, so this process must look as it did before
  // the run.
  EXPECT_FALSE(getenv("VELMORA_CONTRACT_SET").has_value());
  EXPECT_TRUE(getenv("PATH").has_value());
}

TEST(ProcessContract, TheChildRunsInTheGivenWorkingFolder) {
  TempFolder folder("contract cwd \u00e9");
  ProcessOptions o = child({"pwd"});
  o.cwd = folder.path();
  const RunResult r = run(o);
  ASSERT_EQ(r.exit_code, 0);
  // Compared by identity: the system may spell the same folder differently.
  const auto theirs = file_identity(text(r.out));
  ASSERT_TRUE(theirs.has_value()) << text(r.out);
  EXPECT_EQ(theirs, file_identity(folder.path())) << text(r.out) << " vs " << folder.path();
}

TEST(ProcessContract, TheExitCodeComesBack) {
  // 255 is the largest exit code POSIX passes back, which keeps only the low eight bits.
  for (int code : {0, 1, 7, 42, 255}) {
    auto c = ChildProcess::start(child({"exit", std::to_string(code)}));
    EXPECT_EQ(c->wait(10s), std::optional<int>(code));
    // POSIX hands out a child's status once, when it is reaped, so the object has to remember it
    // for later calls.
    EXPECT_EQ(c->poll(), std::optional<int>(code)) << "a second look keeps it";
    EXPECT_EQ(run(child({"exit", std::to_string(code)})).exit_code, code);
  }
}

TEST(ProcessContract, AMissingProgramIsNamedInTheStartError) {
  TempFolder folder;
  // The system's program suffix is added, so that the file's absence is the reason for the failure
  // and not its name.
  const std::string missing = folder / ("no-such-program" + os_profile().exe_suffix);
  try {
    ChildProcess::start(program({missing}));
    // Reached only when start() returns instead of throwing.
    FAIL() << "started a missing program";
  } catch (const ProcessStartError& e) {
    EXPECT_EQ(e.executable(), missing);
    EXPECT_NE(std::string(e.what()).find("cannot start '" + missing + "'"), std::string::npos) << e.what();
  }
}

TEST(ProcessContract, StandardOutputAndErrorArriveSeparatelyOrMerged) {
  const RunResult apart = run(child({"streams", "to out", "to err"}));
  EXPECT_EQ(text(apart.out), "to out");
  EXPECT_EQ(text(apart.err), "to err");

  // The bar marks where the first text ends. Merged, both texts share one stream in the order they
  // were written, and `err` stays empty.
  ProcessOptions merged = child({"streams", "to out|", "to err"});
  merged.stderr_mode = Output::Merge;
  const RunResult both = run(merged);
  EXPECT_EQ(text(both.out), "to out|to err");
  EXPECT_EQ(text(both.err), "");

  // Discarded output is not collected at all, yet the exit code still comes back.
  ProcessOptions discarded = child({"streams", "to out", "to err"});
  discarded.stdout_mode = Output::Null;
  discarded.stderr_mode = Output::Null;
  const RunResult none = run(discarded);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(none.err.empty());
}

TEST(ProcessContract, StandardInputCarriesEveryByteAndItsEnd) {
  std::string input;
  // Every byte value once, among them NUL, CR, LF and 0x1A, which a text-mode stream on Windows
  // would translate or take for the end of the input.
  for (int i = 0; i < 256; ++i) input.push_back(static_cast<char>(i));
  input += "\r\n\n\x1a after a Ctrl+Z";
  ProcessOptions o = child({"echo-stdin"});
  o.stdin_mode = Input::Pipe;
  auto c = ChildProcess::start(o);
  ASSERT_TRUE(c->write_stdin(input));
  // The child sees the end of its input only once this end of the pipe is closed; without it the
  // reads below would wait for an end that never comes. Writing everything first is fine here, as
  // 275 bytes fit into a pipe.
  c->close_stdin();
  EXPECT_EQ(read_to_end(*c, Stream::Stdout), input);
  EXPECT_EQ(read_to_end(*c, Stream::Stderr), "EOF");
  EXPECT_EQ(c->wait(10s), std::optional<int>(0));

  // A null standard input reads as empty at once.
  const RunResult r = run(child({"echo-stdin"}));
  EXPECT_EQ(text(r.out), "");
  EXPECT_EQ(text(r.err), "EOF");
}

TEST(ProcessContract, LargeStreamsBothWaysDoNotStall) {
  // 3 MiB is far more than a pipe holds. The child fills both streams, so run() has to empty them
  // side by side: reading one to its end first would leave the child stuck on the other.
  const std::size_t size = 3 * 1024 * 1024;
  const RunResult spam = run(child({"spam", std::to_string(size)}));
  EXPECT_EQ(spam.out.size(), size);
  EXPECT_EQ(spam.err.size(), size);
  EXPECT_EQ(spam.out, spam.err);

  RunOptions ro;
  // Here the child writes back while it is still being fed, so run() must also keep reading while
  // it writes the input.
  ro.input = std::string(size, 'q');
  const RunResult echo = run(child({"echo-stdin"}), ro);
  EXPECT_EQ(echo.out.size(), size);
  EXPECT_EQ(text(echo.err), "EOF");
}

TEST(ProcessContract, AChildWritesIntoASharedLogFile) {
  TempFolder dir;
  const std::string log = dir / "child.log";
  const int fd = open_log_file(log, true);
  ASSERT_GE(fd, 0);
  ProcessOptions o = child({"streams", "out;", "err"});
  o.stdout_mode = Output::File;
  o.stderr_mode = Output::File;
  // The child's output takes the system's own handle, which is derived from the descriptor.
  // Ownership stays here, which is why close_file() below must still succeed.
  o.output_file = native_file_handle(fd);
  const RunResult r = run(o);
  EXPECT_EQ(close_file(fd), 0) << "the caller keeps and closes its own descriptor";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  std::ifstream in(std::filesystem::u8path(log), std::ios::binary);
  // Both streams write through one shared file position, so "err" lands behind "out;" instead of
  // on top of it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "out;err");
}

TEST(ProcessContract, WritingToAChildThatHasEndedFailsQuietly) {
  ProcessOptions o = child({"exit", "0"});
  o.stdin_mode = Input::Pipe;
  auto c = ChildProcess::start(o);
  // Waiting first makes sure that the child's end of the pipe is closed before the first write.
  ASSERT_EQ(c->wait(10s), std::optional<int>(0));
  // The pipe's reader is gone: false, and this process lives on.
  bool wrote = true;
  // A first write may still be accepted, so up to four are tried, 280000 bytes in all, and the
  // loop stops at the first refusal. On POSIX such a write raises SIGPIPE, which would end this
  // process if it were not held off.
  for (int i = 0; i < 4 && wrote; ++i) wrote = c->write_stdin(std::string(70000, 'x'));
  EXPECT_FALSE(wrote);
}

TEST(ProcessContract, ABareNameIsLookedUpInTheGivenFolders) {
  // The child's bare name (without ".exe" on Windows) is found in its folder.
  const std::string path = child_program();
  // Windows accepts both slashes as separators, while on POSIX a backslash is an ordinary
  // character of a name. "/t/child" gives the folder "/t" and the bare name "child".
  const std::string folder = path.substr(0, path.find_last_of(os_profile().windows ? "/\\" : "/"));
  std::string bare = path.substr(folder.size() + 1);
  // The suffix is cut off, so the lookup has to add it by itself.
  if (!os_profile().exe_suffix.empty()) bare.resize(bare.size() - os_profile().exe_suffix.size());
  const auto found = find_executable_in(bare, {folder});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(file_identity(*found), file_identity(path));
  EXPECT_EQ(run(program({*found, "exit", "5"})).exit_code, 5);
  // Only the folders given are searched: with none that holds the program, the result is empty.
  EXPECT_FALSE(find_executable_in(bare, {folder + os_profile().dir_separator + "missing"}).has_value());
  EXPECT_FALSE(find_executable("velmora-no-such-program-anywhere").has_value());
}

TEST(ProcessContract, AReadWithoutWaitingReportsATimeout) {
  auto c = ChildProcess::start(child({"sleep", "10000"}));
  Bytes out;
  // A limit of 0 looks once and returns; the child is asleep and has written nothing.
  EXPECT_EQ(c->read(Stream::Stdout, out, Millis(0)), ReadStatus::Timeout);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(c->read(Stream::Stdout, out, Millis(200)), ReadStatus::Timeout);
  // The limit is a minimum as well: a read that gives up early would break callers that count on
  // the time. The steady clock is not moved by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(c->running());
  c->close();
  EXPECT_FALSE(c->running());
}

TEST(ProcessContract, CloseWakesAReaderBlockedOnAnotherThread) {
  auto c = ChildProcess::start(child({"sleep", "60000"}));
  // Tells that the thread is about to read, not that it is blocked already. Either order must end
  // the same way, with Eof.
  std::promise<void> entered;
  auto reader = std::async(std::launch::async, [&] {
    Bytes out;
    entered.set_value();
    // -1 sets no limit, so nothing but the close can end this read while the child sleeps.
    return c->read(Stream::Stdout, out, Millis(-1));
  });
  entered.get_future().wait();
  c->close();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), ReadStatus::Eof);
  EXPECT_FALSE(c->running());
}

TEST(ProcessContract, ATimeOutStopsTheChildAndWhatItStarted) {
  // The grandchild holds a connection to this port. The connection ends with its process, which
  // shows whether it still lives without knowing its process id.
  HoldWatch watch;
  RunOptions ro;
  // Long enough for the grandchild to connect on a loaded machine.
  ro.timeout = 4000ms;
  // run() blocks until the time-out, so it goes to another thread while this one waits for the
  // grandchild to connect.
  auto result = std::async(std::launch::async, [&] { return run(child({"tree", std::to_string(watch.port())}), ro); });
  ASSERT_TRUE(watch.wait_held(1)) << "the grandchild never connected";
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  const RunResult r = result.get();
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.cancelled);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_GE(r.elapsed, 4000ms);
  // What the child wrote before it was stopped is kept in the result.
  EXPECT_NE(text(r.out).find("ready"), std::string::npos);
  EXPECT_TRUE(watch.wait_ended(1)) << "the grandchild outlived the time-out";
}

TEST(ProcessContract, AKillStopsTheChildAndWhatItStarted) {
  HoldWatch watch;
  auto c = ChildProcess::start(child({"tree", std::to_string(watch.port())}));
  // "ready" shows that the child is up and at work before it is killed.
  ASSERT_NE(read_until(*c, Stream::Stdout, "ready\n").find("ready"), std::string::npos);
  ASSERT_TRUE(watch.wait_held(1));
  c->kill();
  // poll() does not wait, so a status here means that kill() has already collected the child.
  const auto status = c->poll();
  ASSERT_TRUE(status.has_value()) << "kill() reaps the child";
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(watch.wait_ended(1)) << "the grandchild outlived the kill";
}

TEST(ProcessContract, ACancelledRunStopsTheChild) {
  std::atomic<bool> cancel{false};
  RunOptions ro;
  // run() is given a pointer only, so the flag is declared before `result` and outlives the run.
  ro.cancel = &cancel;
  HoldWatch watch;
  auto result = std::async(std::launch::async, [&] { return run(child({"hold", std::to_string(watch.port())}), ro); });
  ASSERT_TRUE(watch.wait_held(1));
  // Set only after the child has connected, so the cancel meets a running child and not one still
  // starting.
  cancel = true;
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  const RunResult r = result.get();
  EXPECT_TRUE(r.cancelled);
  // The two reasons for a stop are kept apart: a time-out sets `timed_out` alone, a cancel
  // `cancelled` alone.
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(watch.wait_ended(1));
}

}  // namespace
}  // namespace velmora::platform::contract
