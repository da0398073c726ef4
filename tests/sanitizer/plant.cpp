#include "plant.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace velmora::test {
namespace {

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool exiting = false;
};

Gate* gate = new Gate;  // never destroyed: both threads use it to the end
int* freed_at_exit = nullptr;
volatile int big = INT_MAX;

// Made first, so destroyed last: holds the exit until the report ends it.
struct HoldTheExit {
  ~HoldTheExit() {
    std::unique_lock lock(gate->mutex);
    gate->cv.wait_for(lock, std::chrono::seconds(30), [] { return false; });
    std::fprintf(stderr, "plant_report_at_exit: no report came\n");
  }
};

// Made after the thread started: destroyed at exit before HoldTheExit.
struct FreeAtExit {
  ~FreeAtExit() {
    delete[] freed_at_exit;
    std::lock_guard lock(gate->mutex);
    gate->exiting = true;
    gate->cv.notify_all();
  }
};

}  // namespace

void plant_report_at_exit(bool asan) {
  static HoldTheExit hold;
  freed_at_exit = new int[4]{1, 2, 3, 4};
  std::thread([asan] {
    {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [] { return gate->exiting; });
    }
    const int value = asan ? freed_at_exit[2] : big + 1;
    std::printf("%d\n", value);
  }).detach();
  static FreeAtExit free_at_exit;
}

}  // namespace velmora::test
