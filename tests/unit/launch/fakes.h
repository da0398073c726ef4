#pragma once
// A shortcut service that can make shortcuts, with its shell folders in test
// folders, and a PowerShell runner that records what it was asked and plays
// the part of PowerShell by creating (or not) the .lnk file.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/host/desktop_launch.h"
#include "velmora/platform/windows_services.h"

namespace velmora::test {

class FakeShortcuts final : public platform::ShortcutService {
 public:
  FakeShortcuts() { platform::set_shortcut_service_for_tests(this); }
  ~FakeShortcuts() override { platform::set_shortcut_service_for_tests(nullptr); }
  FakeShortcuts(const FakeShortcuts&) = delete;
  FakeShortcuts& operator=(const FakeShortcuts&) = delete;

  bool can = true;
  bool folder_query_fails = false;
  std::map<int, std::string> folders;  // CSIDL -> folder

  bool can_make_shortcuts() override { return can; }
  std::string shell_folder(int csidl) override {
    if (folder_query_fails) throw std::runtime_error("SHGetFolderPathW failed");
    return folders.at(csidl);
  }
};

// What one PowerShell run was given.
struct PowerShellCall {
  std::vector<std::string> argv;
  platform::Millis timeout{0};
};

class RecordingRunner {
 public:
  // How PowerShell answers for a folder expression: write the file, exit code.
  struct Behaviour {
    bool writes = true;
    bool removes = false;  // deletes an existing shortcut (a failed rewrite)
    int exit_code = 0;
  };

  explicit RecordingRunner(FakeShortcuts& service) : service_(service) {
    desktop::set_shortcut_runner_for_tests(
        [this](const platform::ProcessOptions& o, const platform::RunOptions& r) { return run(o, r); });
  }
  ~RecordingRunner() { desktop::set_shortcut_runner_for_tests(nullptr); }
  RecordingRunner(const RecordingRunner&) = delete;
  RecordingRunner& operator=(const RecordingRunner&) = delete;

  std::vector<PowerShellCall> calls;
  Behaviour desktop;
  Behaviour start_menu;
  std::string shortcut_name = "Velmora";

 private:
  platform::RunResult run(const platform::ProcessOptions& o, const platform::RunOptions& r) {
    calls.push_back({o.argv, r.timeout});
    const std::string& script = o.argv.back();
    const bool is_desktop = script.find("GetFolderPath('Desktop')") != std::string::npos;
    const Behaviour& b = is_desktop ? desktop : start_menu;
    const auto folder = std::filesystem::path(service_.folders.at(is_desktop ? 16 : 2));
    const auto lnk = folder / (shortcut_name + ".lnk");
    if (b.removes) std::filesystem::remove(lnk);
    if (b.writes) {
      std::filesystem::create_directories(folder);
      std::ofstream(lnk) << "lnk";
    }
    platform::RunResult result;
    result.exit_code = b.exit_code;
    return result;
  }
  FakeShortcuts& service_;
};

}  // namespace velmora::test
