// The built `velmora` program's shell, logcat and bugreport subcommands
// against simulated devices through Debian's real adb.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <QString>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/results.h"

namespace {

using velmora::test::RunResult;

using velmora::test::read_file;

class ShellProgram : public velmora::test::SimDeviceTest {
 protected:
  std::string home = velmora::test::make_temp_dir("home");
  std::string port() { return std::to_string(sim().server_port()); }
  RunResult velmora(const std::vector<std::string>& words, double timeout_s = 30.0) {
    std::vector<std::string> argv = {VELMORA_BIN, "--adb-port", port()};
    argv.insert(argv.end(), words.begin(), words.end());
    return velmora::test::run_program(argv, nullptr, timeout_s, {"HOME=" + home});
  }
};

TEST_F(ShellProgram, CommandOutputAndTheDevicesExitStatus) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora({"-s", dev.serial(), "shell", "echo a; echo b >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "a\n");
  EXPECT_NE(r.err.find("b\n"), std::string::npos);
  const RunResult j = velmora({"-s", dev.serial(), "--json", "shell", "--", "echo", "x;", "exit", "4"});
  EXPECT_EQ(j.exit_code, 4);
  const auto rec = nlohmann::json::parse(j.out);
  EXPECT_EQ(rec["exit_code"], 4);
  EXPECT_EQ(rec["stdout"], "x\n");
}

TEST_F(ShellProgram, SuWrapsTheWholeCommandAsOneWord) {
  auto& dev = sim().start_device("rooted");
  const RunResult r = velmora({"-s", dev.serial(), "shell", "--su", "ls /sdcard"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto cmds = dev.shell_commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), "su -c 'ls /sdcard'");
}

TEST_F(ShellProgram, AllRunsOnEveryOnlineDevice) {
  auto& a = sim().start_device("phone");
  auto& b = sim().start_device("tv");
  const RunResult r = velmora({"shell", "--all", "id", "-u"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("--- " + a.serial() + " (exit 0) ---\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--- " + b.serial() + " (exit 0) ---\n"), std::string::npos) << r.out;
  EXPECT_EQ(a.shell_commands().back(), "id -u");
  EXPECT_EQ(b.shell_commands().back(), "id -u");
  // One failing device makes the whole run fail; JSON carries each serial.
  const RunResult j = velmora({"--json", "shell", "--all", "--", "test", "-e", "/nonexistent"});
  EXPECT_EQ(j.exit_code, 1);
  const auto list = nlohmann::json::parse(j.out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["exit_code"], 1);
  EXPECT_TRUE(list[0].contains("serial"));
  const RunResult empty = velmora({"shell", "--all"});
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_NE(empty.err.find("shell --all needs a command"), std::string::npos);
}

TEST_F(ShellProgram, NoOnlineDevice) {
  const RunResult r = velmora({"shell", "--all", "id"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No online devices."), std::string::npos);
}

TEST_F(ShellProgram, NoWordsWithoutATerminal) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora({"-s", dev.serial(), "shell"});
  EXPECT_EQ(r.exit_code, 2);
  const std::string message = "No command given (an interactive shell needs a terminal).\n";
  ASSERT_GE(r.err.size(), message.size());
  EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
}

TEST_F(ShellProgram, InteractiveShellUnderAPseudoTerminal) {
  auto& dev = sim().start_device("phone");
  const std::string serial = dev.serial();
  const std::string p = port();
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    execl(VELMORA_BIN, VELMORA_BIN, "--adb-port", p.c_str(), "-s", serial.c_str(), "shell", nullptr);
    _exit(127);
  }
  std::string seen;
  auto read_until = [&](const std::string& want, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(master, &set);
      timeval tv{0, 100000};
      if (select(master + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find(want) != std::string::npos;
  };
  // Type only once the device's prompt shows: adb flushes pending input when
  // it switches the terminal to raw mode.
  ASSERT_TRUE(read_until("(device).", std::chrono::seconds(15))) << seen;
  const auto after = seen.find("(device).");
  const auto prompt_until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (seen.find("$ ", after) == std::string::npos && seen.find("# ", after) == std::string::npos &&
         std::chrono::steady_clock::now() < prompt_until)
    read_until("\x01never", std::chrono::seconds(1));
  const std::string cmd = "echo hi-$((6*7))\n";
  ASSERT_EQ(write(master, cmd.data(), cmd.size()), static_cast<ssize_t>(cmd.size()));
  EXPECT_TRUE(read_until("hi-42", std::chrono::seconds(15))) << seen;
  const std::string bye = "exit 5\n";
  ASSERT_EQ(write(master, bye.data(), bye.size()), static_cast<ssize_t>(bye.size()));
  int status = 0;
  pid_t done = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    read_until("\x01never", std::chrono::seconds(0));
    usleep(50000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  ASSERT_EQ(done, pid) << "the interactive shell did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(ShellProgram, BatchStopsAtTheFirstFailureUnlessKeepGoing) {
  auto& dev = sim().start_device("phone");
  const std::string dir = velmora::test::make_temp_dir("batch");
  const std::string file = dir + "/cmds.txt";
  std::ofstream(file) << "# a comment\n\n  echo one  \nfalse\necho three\n";
  const RunResult r = velmora({"-s", dev.serial(), "shell", "--batch", file});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "$ echo one\none\n$ false\n");
  const RunResult k = velmora({"-s", dev.serial(), "shell", "--batch", file, "--keep-going"});
  EXPECT_EQ(k.exit_code, 1);
  EXPECT_EQ(k.out, "$ echo one\none\n$ false\n$ echo three\nthree\n");
  const std::string blank = dir + "/blank.txt";
  std::ofstream(blank) << "# nothing\n\n   \n";
  const RunResult b = velmora({"-s", dev.serial(), "shell", "--batch", blank});
  EXPECT_EQ(b.exit_code, 0);
  EXPECT_EQ(b.out, "");
  const RunResult missing = velmora({"-s", dev.serial(), "shell", "--batch", dir + "/nope.txt"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("\nERROR: cannot read "), std::string::npos) << missing.err;
}

TEST_F(ShellProgram, LogcatStopsOnTheMatchingLineAndSavesTheLinesUpToIt) {
  nlohmann::json stream = nlohmann::json::array();
  stream.push_back({{"buffer", "main"},
                    {"time", "12-15 07:00:00.000"},
                    {"pid", 1},
                    {"tid", 1},
                    {"level", "I"},
                    {"tag", "Heartbeat"},
                    {"msg", "tick"}});
  stream.push_back({{"buffer", "main"},
                    {"time", "12-15 07:00:00.100"},
                    {"pid", 1},
                    {"tid", 1},
                    {"level", "F"},
                    {"tag", "libc"},
                    {"msg", "FATAL signal 11"}});
  stream.push_back({{"buffer", "main"},
                    {"time", "12-15 07:00:00.200"},
                    {"pid", 1},
                    {"tid", 1},
                    {"level", "I"},
                    {"tag", "Heartbeat"},
                    {"msg", "after"}});
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_patched(
      "phone", {{"logcat", {{"lines", nlohmann::json::array()}, {"stream", stream}, {"interval_ms", 50}}}}));
  const std::string saved = velmora::test::make_temp_dir("logcat") + "/sub/log.txt";
  const auto started = std::chrono::steady_clock::now();
  const RunResult r =
      velmora({"-s", dev.serial(), "logcat", "--match", "FATAL", "--stop-on-match", "--save", saved}, 20.0);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_LT(took, 10.0);
  const std::string text = read_file(saved);
  EXPECT_NE(text.find("tick"), std::string::npos) << text;
  EXPECT_NE(text.find("FATAL signal 11\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("after"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - std::string("FATAL signal 11\n").size()), "FATAL signal 11\n");
  EXPECT_NE(r.err.find("Streaming logcat (Ctrl+C to stop)…\n"), std::string::npos);
  EXPECT_NE(r.err.find("\n[1 matched lines]\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, text);
}

// However the device's log mixes plain lines with lines that need cleaning,
// the printed text is each line decoded, without the carriage returns at
// its end and cleaned, in order; the same with a --grep that keeps every
// line (which cleans them one by one) and with --match.
TEST_F(ShellProgram, LogcatPrintsEveryLineCleanedWhateverItHolds) {
  const std::vector<std::string> odd = {"\x1b[31mE/red\x1b[0m and \x1b]0;title\x07 end",
                                        "\x1b[1mbold\x1b[0m only",
                                        "\x1b"
                                        "Dtwo-char",
                                        "crlf\r",
                                        "lone\rcr",
                                        "\r",
                                        std::string("nul\0in", 6),
                                        "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
                                        "\tindented\ttabs",
                                        "del\x7f",
                                        "",
                                        "\xef\xbb\xbf"
                                        "bom"};
  nlohmann::json lines = nlohmann::json::array();
  for (int i = 0; i < 4000; ++i) {
    std::string msg = "12-15 07:00:00.000  1000  2000 I ActivityManager: plain line " + std::to_string(i);
    if (i % 7 == 3) msg = odd[static_cast<std::size_t>(i / 7) % odd.size()];
    if (i % 500 == 9) msg += "\nnext\r\n\nline";  // several lines in one message
    lines.push_back({{"buffer", "main"}, {"level", "I"}, {"tag", "T"}, {"msg", msg}});
  }
  auto& dev = sim().start_device(velmora::test::SimFixture::profile_patched(
      "phone", {{"logcat", {{"lines", lines}, {"stream", nlohmann::json::array()}}}}));
  const RunResult raw = velmora::test::run_program(
      {"/usr/bin/adb", "-P", port(), "-s", dev.serial(), "logcat", "-d", "-v", "raw"}, nullptr, 30.0, {"HOME=" + home});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  ASSERT_GT(raw.out.size(), 200000u);
  ASSERT_NE(raw.out.find("\x1b[31m"), std::string::npos) << "the log holds no escape sequence";
  std::string want;
  for (std::size_t at = 0; at < raw.out.size();) {
    std::size_t nl = raw.out.find('\n', at);
    if (nl == std::string::npos) nl = raw.out.size();
    QString text = QString::fromUtf8(raw.out.data() + at, static_cast<int>(nl - at));
    while (text.endsWith(u'\r')) text.chop(1);
    want += velmora::strip_ansi(text).toUtf8().toStdString() + "\n";
    at = nl + 1;
  }
  const std::vector<std::string> dump = {"-s", dev.serial(), "logcat", "--dump", "--format", "raw"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> words = dump;
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  };
  const RunResult plain = velmora(dump);
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, want);
  const RunResult kept = velmora(with({"--grep", "^"}));
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.out, want);
  const RunResult matched = velmora(with({"--match", "^lone"}));
  EXPECT_EQ(matched.exit_code, 0) << matched.err;
  EXPECT_EQ(matched.out, want);
  std::size_t lone = 0;
  for (std::size_t at = want.find("\nlonecr\n"); at != std::string::npos; at = want.find("\nlonecr\n", at + 1)) ++lone;
  ASSERT_GT(lone, 0u);
  EXPECT_NE(matched.err.find("\n[" + std::to_string(lone) + " matched lines]\n"), std::string::npos) << matched.err;
}

TEST_F(ShellProgram, LogcatDumpOfCrashesWithATail) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora({"-s", dev.serial(), "logcat", "--dump", "--crashes", "--tail", "100"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Dumping logcat…"), std::string::npos);
  std::vector<std::string> argv;
  for (const auto& line : dev.journal())
    if (line.source == "tool" && !line.argv.empty() && line.argv[0] == "logcat") argv = line.argv;
  const std::vector<std::string> want = {"logcat", "-d", "-t",   "100", "-v",     "threadtime", "-b",
                                         "crash",  "-b", "main", "-b",  "system", "*:E"};
  EXPECT_EQ(argv, want);
}

TEST_F(ShellProgram, LogcatRefusesABadPatternBeforeStreaming) {
  auto& dev = sim().start_device("phone");
  for (const char* option : {"--grep", "--match"}) {
    const RunResult r = velmora({"-s", dev.serial(), "logcat", option, "a[b"});
    EXPECT_EQ(r.exit_code, 2) << option;
    EXPECT_NE(r.err.find(std::string("ERROR: invalid ") + option + " pattern: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Streaming"), std::string::npos);
  }
}

TEST_F(ShellProgram, LogcatClear) {
  auto& dev = sim().start_device("phone");
  const RunResult r = velmora({"-s", dev.serial(), "logcat-clear"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "logcat buffers cleared.\n");
  const RunResult dump = velmora({"-s", dev.serial(), "logcat", "--dump"});
  EXPECT_EQ(dump.out, "");
}

TEST_F(ShellProgram, BugreportWrittenAndRefused) {
  const std::string dir = velmora::test::make_temp_dir("bug");
  auto& ok = sim().start_device("phone");
  const std::string path = dir + "/reports/one.zip";
  const RunResult r = velmora({"-s", ok.serial(), "bugreport", path}, 60.0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saved " + path + "\n");
  EXPECT_NE(r.err.find("Capturing bugreport (takes a few minutes)…"), std::string::npos);
  EXPECT_EQ(read_file(path).substr(0, 2), "PK");

  // Into an existing folder adb names the file; that file is what was saved.
  const std::string folder = dir + "/reports";
  const RunResult in = velmora({"-s", ok.serial(), "bugreport", folder}, 60.0);
  EXPECT_EQ(in.exit_code, 0) << in.err;
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() != "one.zip") made.push_back(e.path().string());
  ASSERT_EQ(made.size(), 1u) << in.out;
  EXPECT_EQ(in.out, "Saved " + made[0] + "\n");
  EXPECT_EQ(read_file(made[0]).substr(0, 2), "PK");

  // A name without ".zip": adb adds it, and the file it wrote is the one reported.
  const std::string bare = dir + "/myreport";
  const RunResult named = velmora({"-s", ok.serial(), "bugreport", bare}, 60.0);
  EXPECT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.out, "Saved " + bare + ".zip\n");
  EXPECT_EQ(read_file(bare + ".zip").substr(0, 2), "PK");

  auto& bad = sim().start_device(velmora::test::SimFixture::profile_patched(
      "phone", {{"bugreport", {{"ok", false}, {"error", "dumpstate is busy"}}}}));
  const std::string missing = dir + "/new/folder/two.zip";
  const RunResult f = velmora({"-s", bad.serial(), "bugreport", missing}, 60.0);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.err.find("ERROR: bugreport failed: "), f.err.find("ERROR: ")) << f.err;
  EXPECT_NE(f.err.find("ERROR: bugreport failed: "), std::string::npos) << f.err;
  // The output folder was made before adb ran.
  EXPECT_EQ(access((dir + "/new/folder").c_str(), F_OK), 0);

  // An older "myreport.zip" is not taken for what a failed run wrote.
  const RunResult stale = velmora({"-s", bad.serial(), "bugreport", bare}, 60.0);
  EXPECT_EQ(stale.exit_code, 1) << stale.out;
  EXPECT_NE(stale.err.find("ERROR: bugreport failed: "), std::string::npos) << stale.err;
}

}  // namespace
