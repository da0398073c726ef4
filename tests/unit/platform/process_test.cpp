/*
 * Runs real child processes, a helper program and /bin/sh scripts, and checks what comes back
 * through run() and ChildProcess. run() covers a whole command with its limit, cancel flag and
 * input; ChildProcess is driven step by step, often with a blocked reader or writer on a second
 * thread that close() or kill() must release. Waits are mostly bounded, so a hang tends to show as
 * a failed check. Process ids printed by the scripts let the tests look at grandchildren too. The
 * last part checks Windows argument quoting as pure text, by splitting the quoted line again.
 */
#include "velmora/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_env.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Program started by helper(); the word after it selects its behaviour, such as "bytes", "spam" or
// "stdin-echo".
const std::string kHelper = VELMORA_CHILD_HELPER;

// Copies by length, so zero bytes in the output survive.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

ProcessOptions helper(std::vector<std::string> args) {
  ProcessOptions o;
  o.argv = {kHelper};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  return o;
}

// Only the command is set; stream modes keep their defaults unless a test changes them.
ProcessOptions shell(const std::string& script) {
  ProcessOptions o;
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

// A process is gone when it no longer exists or is a zombie waiting for init.
bool gone(pid_t pid) {
  // Signal 0 delivers nothing and only tests whether the pid can be signalled. A zombie still
  // passes that test, so its state is looked up next.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The program name stands in parentheses and may itself contain blanks or ')', so the last ')'
  // is searched. In "42 (a) b) Z 1" it is at index 8 and the state letter at index 10.
  auto paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

// Polls every 5 ms. The last call after the limit catches a condition that came true during the
// final sleep, and means it is tested at least once.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 3s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Reads one stream until `want` bytes arrived or it ended.
std::string read_until(ChildProcess& c, Stream s, std::size_t want, std::chrono::milliseconds limit = 5s) {
  // read() adds to this buffer, so its size is the running total. The result may be longer than
  // `want`, or shorter after a time-out or the end of the stream.
  Bytes out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < want && std::chrono::steady_clock::now() < end) {
    // Short waits of 100 ms bring control back to the loop, which checks the overall limit.
    if (c.read(s, out, 100ms) == ReadStatus::Eof) break;
  }
  return text(out);
}

std::string read_to_end(ChildProcess& c, Stream s) {
  Bytes out;
  // A time-out only starts another read: this returns at the end of the stream and has no limit of
  // its own.
  while (c.read(s, out, 5000ms) != ReadStatus::Eof) {
  }
  return text(out);
}

TEST(RunTest, TimeOutKillsTheChildAndItsGroupWithinASecond) {
  // The shell prints its own pid and that of its child, then waits. On a
  // loaded machine the shell may not have printed before the limit: then
  // nothing of the group is known and the run is repeated with a longer
  // limit. The stop is bounded from the limit, not from before the start.
  RunResult r;
  // Doubles after each failed try: 300, 600, 1200 ms and so on, six tries at most. The break skips
  // the doubling, so `limit` is still the one that `took` was measured against.
  std::chrono::milliseconds limit = 300ms;
  std::chrono::steady_clock::duration took{};
  for (int attempt = 0; attempt < 6; ++attempt, limit *= 2) {
    RunOptions ro;
    ro.timeout = limit;
    const auto started = std::chrono::steady_clock::now();
    r = run(shell("sleep 100 & echo $$ $!; wait"), ro);
    took = std::chrono::steady_clock::now() - started;
    // The pids are printed as "123 124", so a blank in the output means that the line was written.
    if (text(r.out).find(' ') != std::string::npos) break;
  }

  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.cancelled);
  // A death by signal is reported as the negated signal number, here -9.
  EXPECT_EQ(r.exit_code, -SIGKILL);
  EXPECT_GE(took, limit);
  EXPECT_LT(took, limit + 1000ms);
  std::istringstream pids(text(r.out));
  pid_t shell_pid = 0, sleep_pid = 0;
  ASSERT_TRUE(pids >> shell_pid >> sleep_pid) << text(r.out);
  // The shell was reaped by run(): it is not our child any more.
  int status = 0;
  // With no such child left to wait for, waitpid fails instead of returning the pid.
  EXPECT_EQ(::waitpid(shell_pid, &status, WNOHANG), -1);
  EXPECT_TRUE(gone(shell_pid));
  // The grandchild is not ours to reap. It may take a moment until it has disappeared, hence the
  // polling.
  EXPECT_TRUE(eventually([&] { return gone(sleep_pid); })) << "grandchild " << sleep_pid << " survived";
  if (!gone(sleep_pid)) ::kill(sleep_pid, SIGKILL);  // leave nothing behind when the test fails
}

TEST(RunTest, ChildEndingBeforeTheLimitIsNotTimedOut) {
  RunOptions ro;
  ro.timeout = 10s;
  RunResult r = run(shell("echo done; exit 4"), ro);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(text(r.out), "done\n");
  // Far below the 10 s limit: run() returns when the child ends and does not sit out the time.
  EXPECT_LT(r.elapsed, 5s);
}

TEST(RunTest, SetCancelFlagKillsTheChild) {
  std::atomic<bool> cancel{false};
  RunOptions ro;
  ro.cancel = &cancel;
  // run() blocks its caller, so it needs a thread of its own while this one sets the flag.
  auto result = std::async(std::launch::async, [&] { return run(shell("echo started; sleep 100"), ro); });
  // The wait shows that run() does not return early, and it gives the shell time to print before
  // the kill.
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout);
  cancel = true;
  ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
  RunResult r = result.get();
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, -SIGKILL);
  // Output that arrived before the cancel is kept.
  EXPECT_EQ(text(r.out), "started\n");
}

TEST(RunTest, OutputIsBinaryClean) {
  RunResult r = run(helper({"bytes"}));
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.out.size(), 256u);
  ASSERT_EQ(r.err.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    // Standard output counts up and standard error counts down, so swapped streams would be
    // noticed at the first byte (0 against 255).
    EXPECT_EQ(r.out[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(r.err[static_cast<std::size_t>(i)], 255 - i);
  }
}

TEST(RunTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // 4 MiB per stream is far more than a pipe holds. Reading one stream to its end before the other
  // could leave the child stuck on a full pipe.
  const std::size_t size = 4 * 1024 * 1024;
  RunOptions ro;
  ro.timeout = 30s;
  RunResult r = run(helper({"spam", std::to_string(size)}), ro);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.out.size(), size);
  ASSERT_EQ(r.err.size(), size);
  // Checks 1024 sample positions per stream. The pattern repeats every 251 bytes, so at i = 4099
  // the byte must be 83; lost or doubled blocks would shift it.
  for (std::size_t i = 0; i < size; i += 4099) {
    ASSERT_EQ(r.out[i], i % 251) << i;
    ASSERT_EQ(r.err[i], i % 251) << i;
  }
}

// A one-shot command costs no thread for its error output: both streams are
// read on the calling thread (a thread started and joined for every adb
// command of a command line was a good part of its own time).
TEST(RunTest, BothStreamsAreReadOnTheCallingThread) {
  // Takes the number from the "Threads:" line of Linux's /proc/self/status; stoi skips the blanks
  // after the colon. The result is -1 when the line is not found.
  const auto threads = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
  };
  // Taken before the watcher starts, so the expected peak is this number plus one for the watcher
  // itself.
  const int before = threads();
  std::atomic<int> most{0};
  std::atomic<bool> running{true};
  std::thread watcher([&] {
    while (running) {
      // Only the watcher writes `most`, so a separate load and store lose no update.
      most = std::max(most.load(), threads());
      std::this_thread::sleep_for(5ms);
    }
  });
  // The sleep in the middle keeps run() busy for about 0.3 s, time for many samples at 5 ms each.
  RunResult r = run(shell("echo out; echo err >&2; sleep 0.3; echo more; echo again >&2"));
  running = false;
  watcher.join();
  EXPECT_EQ(text(r.out), "out\nmore\n");
  EXPECT_EQ(text(r.err), "err\nagain\n");
  EXPECT_EQ(most.load(), before + 1) << "run() started a thread of its own";
}

TEST(RunTest, LargeInputIsFedWhileOutputIsDrained) {
  std::string input(3 * 1024 * 1024, '\0');
  // 7 and 256 share no factor, so the pattern runs through all 256 byte values before it repeats:
  // 0, 7, 14, and at i = 37 it is 3.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 256);
  RunOptions ro;
  ro.timeout = 30s;
  ro.input = input;
  RunResult r = run(helper({"stdin-echo"}), ro);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  // Compared inside EXPECT_TRUE, so a failure prints the byte count and not megabytes of data.
  EXPECT_TRUE(text(r.out) == input) << "got " << r.out.size() << " bytes";
  // The helper saw the end of its input, so run() closed the pipe after the last byte.
  EXPECT_EQ(text(r.err), "EOF");
}

TEST(RunTest, MergedStandardErrorArrivesInStandardOutput) {
  ProcessOptions o = shell("echo out; echo err >&2; echo more");
  o.stderr_mode = Output::Merge;
  RunResult r = run(o);
  // The lines keep the order in which they were written, which two pipes read separately could not
  // promise.
  EXPECT_EQ(text(r.out), "out\nerr\nmore\n");
  EXPECT_TRUE(r.err.empty());
}

TEST(RunTest, DiscardedStreamsAreNotCaptured) {
  ProcessOptions o = shell("echo out; echo err >&2");
  o.stdout_mode = Output::Null;
  o.stderr_mode = Output::Null;
  RunResult r = run(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
}

TEST(RunTest, ExitStatusIsTheCodeOrMinusTheSignal) {
  // Codes from 0 to 255 stay as they are and signals become negative, so the two ranges cannot be
  // confused. In the last two scripts the shell signals itself.
  struct Case {
    const char* script;
    int status;
  } cases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -TERM $$", -SIGTERM}, {"kill -KILL $$", -SIGKILL},
  };
  for (const auto& c : cases) EXPECT_EQ(run(shell(c.script)).exit_code, c.status) << c.script;
}

TEST(ProcessTest, MissingExecutableIsNamedInTheError) {
  const std::string not_executable = velmora::test::make_temp_dir("exe") + "/plain.txt";
  // The file exists but has no execute permission after the chmod, which gives a different system
  // error from a missing file.
  std::ofstream(not_executable) << "just text\n";
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    std::string program;
    std::string message;
  } cases[] = {
      {"nosuch-tool", "cannot start 'nosuch-tool': No such file or directory"},
      {"/nonexistent/bin/tool", "cannot start '/nonexistent/bin/tool': No such file or directory"},
      {not_executable, "cannot start '" + not_executable + "': Permission denied"},
  };
  for (const auto& c : cases) {
    // The failure has to surface from start() as an exception, with the program named as the
    // caller wrote it.
    ProcessOptions o;
    o.argv = {c.program, "arg"};
    try {
      ChildProcess::start(o);
      ADD_FAILURE() << c.program << " started";
    } catch (const ProcessStartError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.executable(), c.program);
    }
  }
}

TEST(ProcessTest, BareNameIsFoundOnTheSearchPath) {
  ProcessOptions o;
  // The name has no slash, so it has to be looked up in PATH.
  o.argv = {"sh", "-c", "echo found"};
  RunResult r = run(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(text(r.out), "found\n");
}

TEST(ProcessTest, ArgumentsReachTheChildUnchanged) {
  // No shell parses them: quotes, blanks, globs and $ stay as they are.
  std::vector<std::string> args = {"it's", "two words", "*", "$HOME", "", "a\"b", "\xc3\xa9t\xc3\xa9"};
  ProcessOptions o;
  // The last "sh" becomes $0, so the arguments added below start at $1. "$@" passes each on as one
  // word, and the brackets make the empty one visible as "[]".
  o.argv = {"/bin/sh", "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  EXPECT_EQ(text(run(o).out), "[it's][two words][*][$HOME][][a\"b][\xc3\xa9t\xc3\xa9]");
}

TEST(ProcessTest, OtherChildrenDoNotHoldOurPipeEnds) {
  // If the second child inherited the first one's input pipe, the first
  // would never see the end of its input.
  ProcessOptions o = helper({"stdin-echo"});
  o.stdin_mode = Input::Pipe;
  auto first = ChildProcess::start(o);
  ProcessOptions so = helper({"sleep", "100000"});
  so.stdin_mode = Input::Pipe;
  // Started while this process still holds the writing end of the first child's input, the moment
  // at which it could be inherited.
  auto second = ChildProcess::start(so);
  first->close_stdin();
  // The end of input is seen only when no process holds the writing end any more.
  EXPECT_EQ(read_to_end(*first, Stream::Stderr), "EOF");
  EXPECT_EQ(first->wait(3s), 0);
  // The second child is still alive, so the first did not get its end of input from the second one
  // exiting.
  EXPECT_TRUE(second->running());
}

TEST(ProcessTest, StandardInputPipeAndEndOfInput) {
  ProcessOptions o = helper({"stdin-echo"});
  o.stdin_mode = Input::Pipe;
  auto c = ChildProcess::start(o);
  ASSERT_TRUE(c->write_stdin(std::string("hello ")));
  // The reply arrives while the input is still open, so written bytes are passed on at once and
  // not held back until the close.
  EXPECT_EQ(read_until(*c, Stream::Stdout, 6), "hello ");
  ASSERT_TRUE(c->write_stdin(std::string("world")));
  c->close_stdin();
  EXPECT_EQ(read_to_end(*c, Stream::Stdout), "world");
  EXPECT_EQ(read_to_end(*c, Stream::Stderr), "EOF");
  EXPECT_EQ(c->wait(5s), 0);
}

TEST(ProcessTest, NullStandardInputReadsAsEmpty) {
  RunResult r = run(helper({"stdin-echo"}));  // Input::Null by default
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(text(r.err), "EOF");
}

TEST(ProcessTest, WritingToAChildThatClosedItsInputFailsWithoutSignal) {
  // The shell closes its own standard input first and then prints, so the message proves that the
  // close has happened.
  ProcessOptions o = shell("exec 0<&-; echo closed");
  o.stdin_mode = Input::Pipe;
  auto c = ChildProcess::start(o);
  EXPECT_EQ(read_to_end(*c, Stream::Stdout), "closed\n");
  // After the wait the shell is gone as well, so nothing can still hold the reading end at the
  // write below.
  EXPECT_EQ(c->wait(5s), 0);
  // The reading end is gone: this must fail, not raise SIGPIPE in the test.
  std::string block(65536, 'x');
  EXPECT_FALSE(c->write_stdin(block));
}

TEST(ProcessTest, EnvironmentChangesReachOnlyTheChild) {
  ::setenv("VELMORA_T_KEEP", "kept", 1);
  ::setenv("VELMORA_T_DROP", "dropped", 1);
  ::setenv("VELMORA_T_REPLACE", "old", 1);
  ::unsetenv("VELMORA_T_NEW");
  // One variable for each case: inherited, removed, replaced and added. The added value contains
  // '=', so only the first '=' may separate the name from the value.
  ProcessOptions o = helper({"env", "VELMORA_T_KEEP", "VELMORA_T_DROP", "VELMORA_T_REPLACE", "VELMORA_T_NEW"});
  o.env_set = {{"VELMORA_T_NEW", "a b=c"}, {"VELMORA_T_REPLACE", "new"}};
  o.env_unset = {"VELMORA_T_DROP"};
  RunResult r = run(o);
  EXPECT_EQ(text(r.out), "VELMORA_T_KEEP=kept\nVELMORA_T_DROP unset\nVELMORA_T_REPLACE=new\nVELMORA_T_NEW=a b=c\n");
  // From here on the parent's own environment is checked: none of the changes may show in it.
  EXPECT_EQ(std::getenv("VELMORA_T_NEW"), nullptr);
  EXPECT_STREQ(std::getenv("VELMORA_T_DROP"), "dropped");
  EXPECT_STREQ(std::getenv("VELMORA_T_REPLACE"), "old");
}

TEST(ProcessTest, WorkingFolder) {
  std::string dir = velmora::test::make_temp_dir("cwd");
  char real[4096];
  // The temporary folder may lie behind a link, so the resolved path is what the child's answer is
  // compared with.
  ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
  ProcessOptions o = helper({"pwd"});
  o.cwd = dir;
  EXPECT_EQ(text(run(o).out), real);

  o.cwd = dir + "/missing";
  // A folder that cannot be entered fails the start; the child must not run in some other folder.
  EXPECT_THROW(ChildProcess::start(o), ProcessStartError);
}

TEST(ProcessTest, PseudoTerminalOutputIsATerminal) {
  ProcessOptions o = helper({"isatty"});
  o.stdout_mode = Output::Pty;
  RunResult r = run(o);
  EXPECT_EQ(r.exit_code, 0);
  // Written bytes arrive unchanged (no "\r\n" translation).
  EXPECT_EQ(text(r.out), "tty\na\nb\n");

  // The same command on a plain pipe, as a cross-check that the helper really looks at its output.
  o.stdout_mode = Output::Pipe;
  EXPECT_EQ(text(run(o).out), "notty\na\nb\n");
}

TEST(ProcessTest, PseudoTerminalReaderSeesEndAfterExit) {
  // printf turns the \\r into a carriage return and %% into one percent sign. No newline follows,
  // so the text must arrive without waiting for a full line.
  ProcessOptions o = shell("printf 'line\\r[ 50%%]\\r'; exit 3");
  o.stdout_mode = Output::Pty;
  auto c = ChildProcess::start(o);
  auto out = std::async(std::launch::async, [&] { return read_to_end(*c, Stream::Stdout); });
  ASSERT_EQ(out.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(out.get(), "line\r[ 50%]\r");
  EXPECT_EQ(c->wait(5s), 3);
}

// Standard input on the terminal: it is the child's controlling terminal
// (the child leads a session of its own), and a kill reaches the jobs that
// a job-control shell runs in process groups of their own.
TEST(ProcessTest, PseudoTerminalInputIsTheControllingTerminalAndKillEndsItsJobs) {
  // Opening /dev/tty works only with a controlling terminal, and a session id equal to $$ shows
  // that the shell leads its session. "set -m" turns on job control, so the sleep gets its own
  // process group.
  ProcessOptions o = shell(
      "(: </dev/tty) 2>/dev/null && echo ctty; [ \"$(ps -o sid= -p $$ | tr -d ' ')\" = $$ ] && echo leader; "
      "set -m; sleep 60 & echo job=$!; wait");
  o.stdout_mode = Output::Pty;
  o.stdin_mode = Input::Pty;
  auto c = ChildProcess::start(o);
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Waits for the whole job line, not just its start. back() is reached only when "job=" was
  // found, so `seen` is not empty there.
  while (seen.find("job=") == std::string::npos || seen.back() != '\n') {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << seen;
    Bytes out;
    c->read(Stream::Stdout, out, 100ms);
    seen.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
  EXPECT_NE(seen.find("ctty\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("leader\n"), std::string::npos) << seen;
  // Cuts out the digits between "job=" and the line end. In "ctty\njob=42\n" the match is at 5 and
  // the newline at 11, so 2 characters are taken from index 9.
  const std::string job =
      seen.substr(seen.find("job=") + 4, seen.find('\n', seen.find("job=")) - seen.find("job=") - 4);
  ASSERT_FALSE(job.empty());
  // Since the job is outside the shell's group, a signal to that group alone would miss it.
  EXPECT_EQ(::getpgid(std::stoi(job)), std::stoi(job));  // a process group of its own
  c->kill();
  const auto gone_by = std::chrono::steady_clock::now() + 5s;
  // Signal 0 still succeeds for a zombie, so this waits until the job has also been reaped.
  while (::kill(std::stoi(job), 0) == 0 && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(std::stoi(job), 0), 0) << "the job " << job << " outlived the shell";
}

TEST(ProcessTest, ReadWithoutWaitingReportsTimeout) {
  auto c = ChildProcess::start(helper({"sleep", "10000"}));
  Bytes out;
  const auto started = std::chrono::steady_clock::now();
  // A limit of 0 ms looks once and returns; the next read has to wait its 50 ms.
  EXPECT_EQ(c->read(Stream::Stdout, out, 0ms), ReadStatus::Timeout);
  EXPECT_EQ(c->read(Stream::Stdout, out, 50ms), ReadStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(c->running());
  // No value means that the child has not ended, which is different from exit code 0.
  EXPECT_EQ(c->wait(0ms), std::nullopt);
  c->close();
  // For a child that is not detached, close() also ends the process.
  EXPECT_FALSE(c->running());
}

// Both streams on one thread: each is read to its own end, whichever ends
// first; with nothing to read the wait ends at its limit; a blocked reader
// is released by close().
TEST(ProcessTest, BothStreamsAreReadTogetherUntilEachHasEnded) {
  // "exec 1>&-" closes standard output 0.2 s before the last line on standard error, so one stream
  // ends while the other still has data to come.
  auto c = ChildProcess::start(shell("echo out; echo err >&2; exec 1>&-; sleep 0.2; echo late >&2"));
  ASSERT_TRUE(c->reads_both());
  Bytes out, err;
  const auto limit = std::chrono::steady_clock::now() + 5s;
  ReadStatus status = ReadStatus::Data;
  while (status != ReadStatus::Eof && std::chrono::steady_clock::now() < limit) status = c->read_both(out, err, 100ms);
  // Eof is reported once both streams have ended; stopping at the first end would lose "late".
  EXPECT_EQ(status, ReadStatus::Eof);
  EXPECT_EQ(text(out), "out\n");
  EXPECT_EQ(text(err), "err\nlate\n");
  EXPECT_EQ(c->wait(3000ms), 0);

  auto idle = ChildProcess::start(helper({"sleep", "100000"}));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(idle->read_both(out, err, 0ms), ReadStatus::Timeout);
  EXPECT_EQ(idle->read_both(out, err, 50ms), ReadStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  auto reader = std::async(std::launch::async, [&] {
    Bytes o, e;
    // A limit of -1 means to wait without end, so only close() can release this reader.
    return idle->read_both(o, e, Millis(-1));
  });
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
  idle->close();
  ASSERT_EQ(reader.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(reader.get(), ReadStatus::Eof);
}

// A reader blocked without limit on another thread is released by each of
// these, and later reads end at once.
TEST(ProcessTest, BlockedReaderIsWokenByCloseAndKill) {
  for (const char* how : {"close", "kill"}) {
    auto c = ChildProcess::start(helper({"sleep", "100000"}));
    auto reader = std::async(std::launch::async, [&] {
      Bytes out;
      return c->read(Stream::Stderr, out, Millis(-1));
    });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout) << how;
    if (std::string(how) == "close") {
      c->close();
    } else {
      c->kill();
      // The status is there right after kill() returns, so kill() has already waited for the
      // child.
      EXPECT_EQ(c->poll(), -SIGKILL);
    }
    ASSERT_EQ(reader.wait_for(3s), std::future_status::ready) << how;
    EXPECT_EQ(reader.get(), ReadStatus::Eof) << how;
    Bytes out;
    // The other stream, which nobody was reading, must end at once as well, even without a limit.
    EXPECT_EQ(c->read(Stream::Stdout, out, Millis(-1)), ReadStatus::Eof) << how;
    EXPECT_FALSE(c->write_stdin(std::string("x"))) << how;
  }
}

TEST(ProcessTest, CloseWhileReadersAndAWriterAreBusy) {
  // A child that echoes its input while the test keeps both streams and the
  // input busy on three threads; close() from a fourth ends them all.
  ProcessOptions o = shell("cat; cat >&2");
  // The first cat consumes the input as long as it stays open. The data therefore come back on
  // standard output, while the standard error reader sits blocked.
  o.stdin_mode = Input::Pipe;
  auto c = ChildProcess::start(o);
  std::atomic<bool> got_data{false};
  auto reader = [&](Stream s) {
    // `s` is copied because it is a parameter of the outer lambda, which has returned while the
    // thread still uses it.
    return std::async(std::launch::async, [&, s] {
      Bytes out;
      while (c->read(s, out, Millis(-1)) != ReadStatus::Eof) {
        if (!out.empty()) got_data = true;
      }
      return out.size();
    });
  };
  auto out = reader(Stream::Stdout);
  auto err = reader(Stream::Stderr);
  auto writer = std::async(std::launch::async, [&] {
    std::string block(4096, 'w');
    // Keeps writing until write_stdin() returns false, which close() has to bring about.
    while (c->write_stdin(block)) {
    }
  });
  const auto limit = std::chrono::steady_clock::now() + 3s;
  while (!got_data && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(got_data);
  c->close();
  EXPECT_EQ(out.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(err.wait_for(3s), std::future_status::ready);
  EXPECT_EQ(writer.wait_for(3s), std::future_status::ready);
  // out.get() gives the bytes collected up to the end, so data read before the close are not lost.
  EXPECT_GT(out.get(), 0u);
  EXPECT_FALSE(c->running());
}

TEST(ProcessTest, BlockedWriterIsWokenByKill) {
  // The child never reads: the writer fills the pipe and blocks.
  ProcessOptions o = helper({"sleep", "100000"});
  o.stdin_mode = Input::Pipe;
  auto c = ChildProcess::start(o);
  auto writer = std::async(std::launch::async, [&] {
    // 1 MiB is larger than a pipe's usual buffer, so the write cannot complete without a reader.
    std::string block(1 << 20, 'x');
    return c->write_stdin(block);
  });
  EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  c->kill();
  ASSERT_EQ(writer.wait_for(3s), std::future_status::ready);
  EXPECT_FALSE(writer.get());
}

TEST(ProcessTest, KillReachesTheWholeGroupAndReaps) {
  auto c = ChildProcess::start(shell("sleep 100 & echo $!; wait"));
  std::string line = read_until(*c, Stream::Stdout, 2);
  // atoi stops at the newline, and it gives 0 when nothing arrived, which the assertion below
  // catches.
  pid_t sleeper = std::atoi(line.c_str());
  ASSERT_GT(sleeper, 0) << line;
  EXPECT_EQ(::getpgid(c->pid()), c->pid());  // the child leads its own group
  // The script has no job control, so the background sleep stays in the shell's group and a signal
  // to the group reaches it.
  EXPECT_EQ(::getpgid(sleeper), c->pid());
  c->kill();
  // The result is available without a wait, because kill() reaps the child itself.
  EXPECT_EQ(c->poll(), -SIGKILL);
  EXPECT_TRUE(gone(c->pid()));
  EXPECT_TRUE(eventually([&] { return gone(sleeper); }));
  if (!gone(sleeper)) ::kill(sleeper, SIGKILL);  // leave nothing behind when the test fails
}

TEST(ProcessTest, TerminateAndInterruptSignalTheGroup) {
  // The exit code is 100 plus the signal number, 115 or 102. A shell that died of the signal
  // without running its trap would give -15 or -2 instead.
  struct Case {
    const char* name;
    void (ChildProcess::*stop)();
    int status;
  } cases[] = {
      {"terminate", &ChildProcess::terminate, 15},
      {"interrupt", &ChildProcess::interrupt, 2},
  };
  for (const auto& k : cases) {
    // The shell reports the signal it got through its trap and its exit code.
    auto c = ChildProcess::start(shell("trap 'echo got; exit $((100 + " + std::to_string(k.status) +
                                       "))' TERM INT; echo ready; while :; do sleep 0.05; done"));
    // "ready" is printed after the trap is set. A signal sent before that would end the shell
    // without the trap.
    EXPECT_EQ(read_until(*c, Stream::Stdout, 6), "ready\n") << k.name;
    ((*c).*(k.stop))();
    EXPECT_EQ(c->wait(5s), 100 + k.status) << k.name;
    EXPECT_EQ(read_to_end(*c, Stream::Stdout), "got\n") << k.name;
  }
}

TEST(ProcessTest, DetachedChildHasItsOwnSessionAndIsNotOurs) {
  ProcessOptions o = helper({"sleep", "100000"});
  o.detached = true;
  o.stdout_mode = Output::Null;
  o.stderr_mode = Output::Null;
  auto c = ChildProcess::start(o);
  const pid_t pid = c->pid();
  ASSERT_GT(pid, 0);
  // A session id equal to its own pid means that it leads a new session, apart from the test's.
  EXPECT_EQ(::getsid(pid), pid);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);  // adopted elsewhere: never a zombie of ours
  // waitpid's error says that this is no child of ours, not merely one that is still running.
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(c->running());
  c->close();  // closing our handle leaves a detached child running
  EXPECT_FALSE(gone(pid));
  // The object can still signal the process after close().
  c->kill();
  EXPECT_TRUE(eventually([&] { return gone(pid); }));
}

TEST(ProcessTest, DetachedStartOfAMissingProgramFails) {
  ProcessOptions o;
  o.argv = {"/nonexistent/server"};
  o.detached = true;
  try {
    // Although a detached child is not ours to wait for, a failed start must still be reported to
    // the caller here.
    ChildProcess::start(o);
    ADD_FAILURE() << "started";
  } catch (const ProcessStartError& e) {
    EXPECT_STREQ(e.what(), "cannot start '/nonexistent/server': No such file or directory");
  }
}

TEST(ProcessTest, DetachedChildOutputCanBeRead) {
  ProcessOptions o = shell("echo $$");
  o.detached = true;
  auto c = ChildProcess::start(o);
  // The shell prints its own pid, so pid() must name the running program and not some process in
  // between.
  EXPECT_EQ(read_to_end(*c, Stream::Stdout), std::to_string(c->pid()) + "\n");
  // The stream can end slightly before the process does, so running() is polled.
  EXPECT_TRUE(eventually([&] { return !c->running(); }));
}

// Splits a command line the way CommandLineToArgvW splits the arguments
// after the program name.
std::vector<std::string> split_windows_command_line(const std::string& s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    // Ends only where no further argument begins, so blanks at the end of the line add no empty
    // argument.
    if (i >= s.size()) break;
    std::string cur;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          // Before a quote, backslashes count in pairs. Three and a quote give one backslash and a
          // literal quote; two and a quote give one backslash, and the quote is left to the next
          // round as a delimiter.
          cur.append(n / 2, '\\');
          if (n % 2) cur += '"', ++i;
        } else {
          // Backslashes that are not followed by a quote stand for themselves, as in C:\dir.
          cur.append(n, '\\');
        }
      } else if (s[i] == '"') {
        // Two quotes in a row inside a quoted part give one literal quote, and the part stays
        // open.
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          cur += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        cur += s[i++];
      }
    }
    // Added even when empty, which is how "" on the line becomes an empty argument.
    args.push_back(cur);
  }
  return args;
}

TEST(WindowsQuotingTest, CommandLinesSplitBackIntoTheSameArguments) {
  std::vector<std::string> args = {"",
                                   " ",
                                   "\\",
                                   "\\\\",
                                   "\"",
                                   "\\\"",
                                   "a b\\",
                                   "\"\"",
                                   "x\\\\\"y z",
                                   "tab\tand\nnewline",
                                   "\\\\server\\share\\",
                                   "trailing \\\\"};
  // And many random words over the characters that matter.
  const char chars[] = {'a', ' ', '\t', '"', '\\'};
  // A fixed seed makes the same 2000 words on every run, so a failure can be repeated. Unsigned
  // arithmetic wraps, which is well defined.
  unsigned seed = 12345;
  for (int i = 0; i < 2000; ++i) {
    std::string w;
    seed = seed * 1103515245u + 12345u;
    // The upper bits give a length from 0 to 8; the same shift below picks one of the five
    // characters.
    for (unsigned len = (seed >> 16) % 9, k = 0; k < len; ++k) {
      seed = seed * 1103515245u + 12345u;
      w.push_back(chars[(seed >> 16) % sizeof chars]);
    }
    args.push_back(w);
  }
  for (const auto& a : args) {
    // The argument stands between two plain ones, so one that swallows its neighbour or falls
    // apart changes the list.
    std::vector<std::string> argv = {"prog.exe", a, "next"};
    EXPECT_EQ(split_windows_command_line(windows_command_line(argv)), argv) << "[" << a << "]";
  }
}

TEST(WindowsQuotingTest, ArgumentsFollowTheCommandLineToArgvRules) {
  // The quoted text is checked literally, since a round trip alone would also accept needless
  // quotes. In these rows an argument gets quotes when it is empty or contains a blank, a tab or a
  // quote.
  struct Case {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing backslash doubled
      {"C:\\dir\\file", "C:\\dir\\file"},                    // no blank: untouched
      {"back\\\\\"quote", "\"back\\\\\\\\\\\"quote\""},      // 2 backslashes + quote: 5 + quote
      {"a\\b c", "\"a\\b c\""},                              // backslash not before a quote: kept
      {"\xc3\xa9t\xc3\xa9 x", "\"\xc3\xa9t\xc3\xa9 x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_quote_arg(c.arg), c.quoted) << c.arg;
  // Arguments are joined by single blanks; only the one with a blank and the empty one are quoted.
  EXPECT_EQ(windows_command_line({"C:\\tools\\adb.exe", "-s", "my phone", "shell", ""}),
            "C:\\tools\\adb.exe -s \"my phone\" shell \"\"");
}

}  // namespace
}  // namespace velmora::platform
