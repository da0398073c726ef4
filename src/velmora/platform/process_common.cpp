// Process code shared by every system: the start error, run() on top of the
// ChildProcess interface, the rules of a watch on a child's end, and the
// Windows command-line quoting (kept here so that it is tested on every
// build).
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "velmora/platform/process.h"
#include "velmora/platform/process_detail.h"

namespace velmora::platform {

ProcessStartError::ProcessStartError(const std::string& executable, const std::string& reason)
    : std::runtime_error("cannot start '" + executable + "': " + reason), executable_(executable) {}

ReadStatus ChildProcess::read_both(Bytes&, Bytes&, Millis) {
  throw std::logic_error("this process cannot read both of its streams on one thread");
}

std::unique_ptr<ExitWatch> ChildProcess::watch_exit(std::function<void()>) {
  throw std::logic_error("this process cannot be watched");
}

namespace detail {

void ExitNotice::fire() noexcept {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (over_) return;
    over_ = true;
    running_ = true;
    runner_ = std::this_thread::get_id();
    call = std::move(on_exit_);
  }
  try {
    call();
  } catch (...) {
    // Nobody is there to hear it on the watch's thread.
  }
  call = nullptr;  // what it holds goes before a cancel learns it has ended
  std::lock_guard<std::mutex> lock(m_);
  running_ = false;
  cv_.notify_all();
}

void ExitNotice::cancel() noexcept {
  std::function<void()> dropped;
  {
    std::unique_lock<std::mutex> lock(m_);
    over_ = true;
    dropped = std::move(on_exit_);
    if (runner_ != std::this_thread::get_id()) cv_.wait(lock, [this] { return !running_; });
  }
  wake_waiter();
}

void ExitNotices::add(const std::shared_ptr<ExitNotice>& notice) {
  std::lock_guard<std::mutex> lock(m_);
  notices_.erase(std::remove_if(notices_.begin(), notices_.end(), [](const auto& n) { return n.expired(); }),
                 notices_.end());
  notices_.push_back(notice);
}

void ExitNotices::cancel_all() noexcept {
  std::vector<std::weak_ptr<ExitNotice>> all;
  {
    std::lock_guard<std::mutex> lock(m_);
    all.swap(notices_);
  }
  for (const auto& weak : all)
    if (auto notice = weak.lock()) notice->cancel();
}

}  // namespace detail

namespace {

bool captured(Output mode) { return mode == Output::Pipe || mode == Output::Pty; }

// Joins a thread on every way out of run(), exceptions included.
struct Joiner {
  std::thread& t;
  ~Joiner() {
    if (t.joinable()) t.join();
  }
};

}  // namespace

RunResult run(const ProcessOptions& options, const RunOptions& run_options) {
  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  ProcessOptions opts = options;
  if (run_options.input) opts.stdin_mode = Input::Pipe;
  std::unique_ptr<ChildProcess> child = ChildProcess::start(opts);

  RunResult result;
  const bool read_out = captured(opts.stdout_mode);
  const bool read_err = opts.stderr_mode == Output::Pipe;
  // Both streams on this thread where the system can wait on both at once
  // (no thread to start and join for every command).
  const bool together = read_out && read_err && child->reads_both();

  std::mutex m;
  std::condition_variable cv;
  bool err_done = !read_err || together;

  // Standard input and (unless read together with standard output) standard
  // error each get a thread, so that neither a large input nor a full error
  // pipe can stall the child while this thread drains standard output.
  std::thread writer;
  std::thread err_reader;
  Joiner join_writer{writer};
  Joiner join_err{err_reader};
  struct Closer {
    ChildProcess& c;
    ~Closer() { c.close(); }  // wakes the threads above before they are joined
  } closer{*child};

  if (opts.stdin_mode == Input::Pipe) {
    writer = std::thread([&child, &run_options] {
      if (run_options.input) child->write_stdin(*run_options.input);
      child->close_stdin();
    });
  }
  if (read_err && !together) {
    err_reader = std::thread([&] {
      Bytes err;
      while (child->read(Stream::Stderr, err, Millis(-1)) != ReadStatus::Eof) {
      }
      std::lock_guard<std::mutex> lock(m);
      result.err = std::move(err);
      err_done = true;
      cv.notify_all();
    });
  }

  const bool limited = run_options.timeout.count() >= 0;
  const auto deadline = deadline_after(started, run_options.timeout);
  const Millis slice(50);
  bool out_done = !read_out;
  std::optional<int> status;
  bool stopped = false;
  // What `together` reads from standard error.
  Bytes err;
  auto read_some = [&](Millis wait) {
    return together ? child->read_both(result.out, err, wait) : child->read(Stream::Stdout, result.out, wait);
  };

  for (;;) {
    if ((run_options.cancel && run_options.cancel->load()) ||
        (run_options.cancel_too && run_options.cancel_too->load())) {
      result.cancelled = true;
      stopped = true;
      break;
    }
    auto wait_for = slice;
    if (limited) {
      // Rounded up: a wait of the truncated rest would end the run up to a
      // millisecond before its time-out.
      const auto now = Clock::now();
      if (now >= deadline) {
        result.timed_out = true;
        stopped = true;
        break;
      }
      wait_for = std::min(wait_for, std::chrono::ceil<Millis>(deadline - now));
    }
    if (!out_done) {
      if (read_some(wait_for) == ReadStatus::Eof) out_done = true;
      continue;
    }
    if (!status) {
      status = child->wait(wait_for);
      continue;
    }
    std::unique_lock<std::mutex> lock(m);
    if (err_done) break;
    cv.wait_for(lock, wait_for, [&] { return err_done; });
  }

  if (stopped) {
    child->kill();
    // What the group wrote before it died is still in the pipes.
    while (!out_done) {
      if (read_some(Millis(0)) != ReadStatus::Data) out_done = true;
    }
    status = child->wait(Millis(-1));
  }
  if (!status) status = child->wait(Millis(-1));
  child->close();
  if (writer.joinable()) writer.join();
  if (err_reader.joinable()) err_reader.join();
  if (together) result.err = std::move(err);
  result.exit_code = status.value_or(-9);
  result.elapsed = Clock::now() - started;
  return result;
}

std::string windows_quote_arg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Every backslash before a quote is doubled, and the quote escaped.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a quote.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(' ');
    line += windows_quote_arg(argv[i]);
  }
  return line;
}

void stop_child(ChildProcess& child, Millis grace, Millis reap) noexcept {
  if (!child.running()) return;
  child.terminate();
  if (child.wait(grace)) return;
  child.kill();
  child.wait(reap);
}

}  // namespace velmora::platform
