// Running the built `velmora` program against a simulated device: a
// one-shot run, a live run whose output is read while it works, and a test
// base that also reads what the device's tools were asked. The including
// target defines VELMORA_BIN and links velmora_simdevice_fixture.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"

namespace velmora::test {

// velmora --adb-port PORT -s SERIAL WORDS...
inline std::vector<std::string> velmora_argv(const SimFixture& sim, const SimDevice& dev,
                                             const std::vector<std::string>& words) {
  std::vector<std::string> argv = {VELMORA_BIN, "--adb-port", std::to_string(sim.server_port()), "-s", dev.serial()};
  argv.insert(argv.end(), words.begin(), words.end());
  return argv;
}

inline RunResult velmora_run(SimFixture& sim, const SimDevice& dev, const std::vector<std::string>& words,
                             double timeout_s = 60.0) {
  return run_program(velmora_argv(sim, dev, words), nullptr, timeout_s);
}

// Where a LiveVelmora writes: two pipes, or one terminal for both streams
// (a pseudo-terminal, as a user at a terminal sees it; the terminal turns
// each line feed into a carriage return and a line feed).
enum class Streams { Pipes, Terminal };

// A running velmora whose standard output and error are read as they come.
// On a terminal out() and err() are both what the terminal showed.
class LiveVelmora {
 public:
  LiveVelmora(SimFixture& sim, const SimDevice& dev, const std::vector<std::string>& words,
              Streams streams = Streams::Pipes)
      : terminal_(streams == Streams::Terminal) {
    platform::ProcessOptions o;
    o.argv = velmora_argv(sim, dev, words);
    o.stdout_mode = terminal_ ? platform::Output::Pty : platform::Output::Pipe;
    o.stderr_mode = terminal_ ? platform::Output::Merge : platform::Output::Pipe;
    proc_ = platform::ChildProcess::start(o);
  }
  ~LiveVelmora() {
    if (proc_) proc_->close();
  }
  platform::ChildProcess& proc() { return *proc_; }
  // Reads until `needle` shows on the stream or the time is up.
  bool wait_for(platform::Stream stream, const std::string& needle, double timeout_s = 20.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(timeout_s * 1000));
    if (terminal_) stream = platform::Stream::Stdout;
    std::string& text = stream == platform::Stream::Stdout ? out_ : err_;
    while (text.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      platform::Bytes b;
      const auto status = proc_->read(stream, b, platform::Millis(100));
      text.append(b.begin(), b.end());
      if (status == platform::ReadStatus::Eof && text.find(needle) == std::string::npos) return false;
    }
    return true;
  }
  // Waits for the exit and collects the rest of the output.
  int finish(double timeout_s = 20.0) {
    const auto code = proc_->wait(platform::Millis(static_cast<int>(timeout_s * 1000)));
    for (auto s : {platform::Stream::Stdout, platform::Stream::Stderr}) {
      if (terminal_ && s == platform::Stream::Stderr) break;
      std::string& text = s == platform::Stream::Stdout ? out_ : err_;
      for (;;) {
        platform::Bytes b;
        const auto status = proc_->read(s, b, platform::Millis(200));
        text.append(b.begin(), b.end());
        if (status != platform::ReadStatus::Data) break;
      }
    }
    return code ? *code : -1000;
  }
  const std::string& out() const { return out_; }
  const std::string& err() const { return terminal_ ? out_ : err_; }

 private:
  bool terminal_ = false;
  std::unique_ptr<platform::ChildProcess> proc_;
  std::string out_, err_;
};

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const auto v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return s;
}

// The adb processes still running whose command line holds `marker`.
inline std::vector<int> processes_with(const std::string& marker) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_bytes(entry.path() / "cmdline");
    if (cmdline.find(marker) != std::string::npos && cmdline.find("adb") != std::string::npos)
      found.push_back(std::stoi(name));
  }
  return found;
}

class SimCliTest : public SimDeviceTest {
 protected:
  std::string home_ = make_temp_dir("home");

  // velmora --adb-port PORT -s SERIAL --adb-path /usr/bin/adb WORDS..., with
  // its own HOME.
  RunResult velmora(const SimDevice& dev, const std::vector<std::string>& words) {
    std::vector<std::string> argv = velmora_argv(sim(), dev, {"--adb-path", "/usr/bin/adb"});
    argv.insert(argv.end(), words.begin(), words.end());
    return run_program(argv, nullptr, 60.0, {"HOME=" + home_, "VELMORA_AUTO_FETCH=0"});
  }

  // The calls of one tool, each as its words joined by blanks (the tool's
  // name first), in order.
  static std::vector<std::string> calls(const SimDevice& dev, const std::string& tool) {
    std::vector<std::string> out;
    for (const auto& line : dev.journal()) {
      if (line.source != "tool" || line.argv.empty() || line.argv[0] != tool) continue;
      std::string joined;
      for (std::size_t i = 0; i < line.argv.size(); ++i) joined += (i ? " " : "") + line.argv[i];
      out.push_back(joined);
    }
    return out;
  }
  // The argument vectors of one tool's calls.
  static std::vector<std::vector<std::string>> argvs(const SimDevice& dev, const std::string& tool) {
    std::vector<std::vector<std::string>> out;
    for (const auto& line : dev.journal())
      if (line.source == "tool" && !line.argv.empty() && line.argv[0] == tool) out.push_back(line.argv);
    return out;
  }

  // A profile of the named one with changes, written to a fresh file.
  std::string profile_with(const std::string& base, const std::function<void(nlohmann::json&)>& change) {
    return SimFixture::profile_with(base, change);
  }
};

}  // namespace velmora::test
