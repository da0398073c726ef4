#pragma once
// A reconnect wait as a test runs it: the job is the test's own (never
// parked), every answer it hands on is kept in order, and the wait is
// cancelled and joined when the run goes.
#include <memory>
#include <optional>
#include <vector>

#include "velmora/gui/device_tab/device_connect.h"

namespace velmora::test {

using gui::make_reconnect_job;
using gui::ReconnectCancel;
using gui::ReconnectTimes;
using gui::ReconnectWait;

struct ReconnectRun {
  ReconnectRun(std::shared_ptr<ADBHandler> handler, ReconnectTimes times)
      : job(make_reconnect_job(std::move(handler), times, cancel)) {
    job->on_done([this](const std::optional<bool>& ok) { told.push_back(ok); });
    job->start();
  }
  ~ReconnectRun() {
    cancel->cancel();
    job->wait();
  }
  ReconnectRun(const ReconnectRun&) = delete;
  ReconnectRun& operator=(const ReconnectRun&) = delete;

  // The answers that came back: true (back) or false (timed out).
  std::vector<bool> answers() const {
    std::vector<bool> out;
    for (const std::optional<bool>& t : told)
      if (t) out.push_back(*t);
    return out;
  }
  bool wait(unsigned long ms) { return job->wait(ms); }

  std::shared_ptr<ReconnectCancel> cancel = std::make_shared<ReconnectCancel>();
  std::unique_ptr<ReconnectWait> job;
  // Every value the job delivered (nothing stands for a cancelled wait).
  std::vector<std::optional<bool>> told;
};

}  // namespace velmora::test
