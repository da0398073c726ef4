#include "support/gui/page_rig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <QWidget>
#include <exception>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

#include "support/gui/event_wait.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/toolkit/job.h"

namespace velmora::gui::test {
namespace {

// How long a closed page's workers may take to end: a worker parked at close
// still runs its commands to their own time limits (the display scan: two
// 15 s adb commands, then scrcpy's 25 s listing), and only once it has ended
// may the handler disconnect and the fixture stop its adb server; a child
// still asking adb after that would start a server that nobody stops.
constexpr int WORKERS_END_MS = 60000;

struct Process {
  long parent = 0;
  std::vector<std::string> argv;
};

// Every process now running, by id. One that ends while it is read is left
// out or has no arguments.
std::map<long, Process> processes() {
  std::map<long, Process> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const std::string stat = velmora::test::read_file(entry.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    Process p;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    fields >> state >> p.parent;
    std::string arg;
    for (char c : velmora::test::read_file(entry.path().string() + "/cmdline")) {
      if (c == '\0') {
        p.argv.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    found.emplace(std::stol(name), std::move(p));
  }
  return found;
}

bool descends_from(const std::map<long, Process>& all, long pid, long ancestor) {
  // The chain is short; the bound only guards against a table read while
  // ids were reused.
  for (int step = 0; step < 64; ++step) {
    const auto it = all.find(pid);
    if (it == all.end() || it->second.parent <= 0) return false;
    if (it->second.parent == ancestor) return true;
    pid = it->second.parent;
  }
  return false;
}

}  // namespace

PageRigBase::PageRigBase(velmora::test::SimFixture& sim, const std::string& profile)
    : device_(sim.start_device(profile)) {
  // As the tab's connect worker makes it: safe mode, connected.
  context_.handler = velmora::test::sim_handler(sim, device_, {.safe = true});
  context_.handler->connect(false);
  context_.gate = AdbGate::create(DeviceTab::ADB_SLOTS);
  context_.dispatcher = new DeviceCommandDispatcher();
  context_.dispatcher->start();
  // The device as a saved target: its serial on the fixture's adb server.
  context_.target = state::SavedTarget::remote(QString::fromStdString(profile), QStringLiteral("127.0.0.1"),
                                               sim.server_port(), QString::fromStdString(device_.serial()));
}

PageRigBase::~PageRigBase() { tear_down({}); }

void PageRigBase::show(QWidget& page) {
  page.resize(1200, 800);
  page.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&page)) << "the page was never shown";
}

void PageRigBase::tear_down(const std::function<void()>& close_page) {
  if (torn_down_) return;
  torn_down_ = true;
  context_.gate->close();
  if (close_page) {
    try {
      close_page();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "closing the page threw: " << e.what();
    }
  }
  retire_dispatcher(context_.dispatcher);
  context_.dispatcher = nullptr;
  EXPECT_TRUE(wait_until([] { return parked_threads().isEmpty(); }, WORKERS_END_MS))
      << parked_threads().size() << " worker(s) still running after the page closed";
  const auto disconnected = context_.handler->disconnect(true);
  EXPECT_TRUE(disconnected.ok()) << disconnected.error_text().toStdString();
}

std::vector<std::string> PageRigBase::adb_children() const {
  const auto all = processes();
  const long self = static_cast<long>(::getpid());
  const std::string serial = device_.serial();
  std::vector<std::string> found;
  for (const auto& [pid, p] : all) {
    if (p.argv.empty() || std::filesystem::path(p.argv.front()).filename() != "adb") continue;
    bool names_serial = false, server = false;
    for (const std::string& a : p.argv) {
      names_serial = names_serial || a == serial;
      server = server || a == "fork-server";
    }
    if (!names_serial || server || !descends_from(all, pid, self)) continue;
    std::string line;
    for (const std::string& a : p.argv) line += (line.empty() ? "" : " ") + a;
    found.push_back(line);
  }
  return found;
}

}  // namespace velmora::gui::test
