#pragma once
// What the POSIX and the Windows children share to watch their ends
// (ChildProcess::watch_exit); used by the seam's process sources only.
//
// A watch is a thread of its own that waits for the child's end or for its
// cancel. The rule that the callback runs at most once and never once a
// cancel has returned is kept here, whatever the thread sees first.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "velmora/platform/process.h"

namespace velmora::platform::detail {

class ExitNotice {
 public:
  explicit ExitNotice(std::function<void()> on_exit) : on_exit_(std::move(on_exit)) {}
  virtual ~ExitNotice() = default;
  ExitNotice(const ExitNotice&) = delete;
  ExitNotice& operator=(const ExitNotice&) = delete;

  // The waiting thread saw the end: calls the callback unless it was
  // cancelled or has been called already.
  void fire() noexcept;
  // Once it returns the callback is not running, unless on this very thread
  // (a callback cancelling its own watch), and never runs; the waiting
  // thread is woken to end.
  void cancel() noexcept;

 protected:
  // Wakes the waiting thread (it then ends without calling anything).
  virtual void wake_waiter() noexcept = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> on_exit_;
  bool over_ = false;     // called or cancelled
  bool running_ = false;  // the callback runs on runner_
  std::thread::id runner_;
};

// The handle a caller holds: cancels on destruction.
class NoticeWatch final : public ExitWatch {
 public:
  explicit NoticeWatch(std::shared_ptr<ExitNotice> notice) : notice_(std::move(notice)) {}
  ~NoticeWatch() override { cancel(); }
  void cancel() noexcept override { notice_->cancel(); }

 private:
  std::shared_ptr<ExitNotice> notice_;
};

// The watches of one child, all cancelled when the child goes.
class ExitNotices {
 public:
  void add(const std::shared_ptr<ExitNotice>& notice);
  void cancel_all() noexcept;

 private:
  std::mutex m_;
  std::vector<std::weak_ptr<ExitNotice>> notices_;
};

}  // namespace velmora::platform::detail
