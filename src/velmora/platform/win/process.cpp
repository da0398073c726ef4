// Windows child processes: CreateProcessW without a console window, in a new
// process group and a job object (so that kill() reaches the child's own
// children), with exactly the child's pipe ends inherited. Pipes are polled
// with PeekNamedPipe while waiting on a wake-up event that kill() and close()
// set, so a reader blocked on another thread is released. A watch on a
// child's end is a thread that waits for a copy of the process handle or the
// watch's cancel event.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <system_error>
#include <thread>

#include "velmora/platform/process.h"
#include "velmora/platform/process_detail.h"
#include "velmora/platform/system.h"
#include "velmora/platform/win/win_util.h"

namespace velmora::platform {
namespace {

using win::Handle;
using SteadyClock = std::chrono::steady_clock;

// An inheritable pipe: `ours` for this process, `theirs` for the child.
void make_pipe(Handle& ours, Handle& theirs, bool child_reads, const std::string& exe) {
  // Both ends are created inheritable and the flag is then taken off ours. A copy of our write end
  // inside the child would keep its stdin from ever reaching its end.
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 1 << 16))
    throw ProcessStartError(exe, "cannot create a pipe: " + win::error_text(::GetLastError()));
  Handle read_end(r), write_end(w);
  ours = std::move(child_reads ? write_end : read_end);
  theirs = std::move(child_reads ? read_end : write_end);
  ::SetHandleInformation(ours.get(), HANDLE_FLAG_INHERIT, 0);
}

Handle open_null(bool for_reading, const std::string& exe) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE h = ::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw ProcessStartError(exe, "cannot open NUL: " + win::error_text(::GetLastError()));
  return Handle(h);
}

// An inheritable duplicate of one of this process's standard handles.
Handle inherited(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  // A process without a console may have no standard handle; the empty result then gives the child
  // none either.
  if (!h || h == INVALID_HANDLE_VALUE) return Handle();
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Handle();
  return Handle(dup);
}

// An inheritable duplicate of a file handle the caller owns.
Handle inheritable_copy(std::intptr_t file, const std::string& exe) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  HANDLE dup = nullptr;
  // -1 must be caught here: DuplicateHandle would take it for the pseudo handle of this process
  // and copy that instead of a file.
  if (file == -1 || !h ||
      !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    throw ProcessStartError(exe, "cannot share the output file: " + win::error_text(::GetLastError()));
  return Handle(dup);
}

std::wstring upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// The child's environment block: ours with the changes (names compare
// without case, as Windows does).
std::wstring environment_block(const ProcessOptions& o) {
  // Names about to be set are removed as well, so that setting "Path" replaces an inherited "PATH"
  // entry and does not leave two of them.
  std::vector<std::wstring> removed;
  for (const auto& u : o.env_unset) removed.push_back(upper(win::widen(u)));
  for (const auto& s : o.env_set) removed.push_back(upper(win::widen(s.first)));
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* p = env; p && *p; p += std::wcslen(p) + 1) {
    std::wstring entry(p);
    // Entries such as "=C:=C:\dir" start with '=': their name includes it.
    auto eq = entry.find(L'=', 1);
    std::wstring name = upper(entry.substr(0, eq));
    if (std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
    block += entry;
    block.push_back(L'\0');
  }
  if (env) ::FreeEnvironmentStringsW(env);
  for (const auto& s : o.env_set) {
    // Unset wins when the same name is in both lists.
    if (std::find(o.env_unset.begin(), o.env_unset.end(), s.first) != o.env_unset.end()) continue;
    block += win::widen(s.first) + L"=" + win::widen(s.second);
    block.push_back(L'\0');
  }
  // The block ends with an empty entry: A=1 and B=2 become "A=1\0B=2\0\0".
  block.push_back(L'\0');
  return block;
}

// A watch on one child's end: its thread waits for the process or the
// cancel event.
class WinExitNotice final : public detail::ExitNotice {
 public:
  // The cancel event is manual-reset and starts unset, so a cancel that comes before the thread
  // begins to wait is still seen.
  WinExitNotice(std::function<void()> on_exit, Handle process)
      : ExitNotice(std::move(on_exit)),
        process_(std::move(process)),
        cancel_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!cancel_)
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot watch a child");
  }

  void wait_for_end() noexcept {
    // The cancel event first: when both are set, the cancel wins.
    const HANDLE both[2] = {cancel_.get(), process_.get()};
    // Index 1 is the process. A cancel, or a wait that fails, returns without calling fire().
    if (::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) fire();
  }

 protected:
  void wake_waiter() noexcept override { ::SetEvent(cancel_.get()); }

 private:
  Handle process_;
  Handle cancel_;
};

// A running or finished child with our ends of its pipes. Reads and stdin calls hold a Use while
// they touch a pipe end; close() turns new ones away, wakes those under way and releases the pipe
// handles once none is left. The process and job handles stay until destruction, so poll() and
// wait() still work after close(). A detached child has no job and is left running by close().
class WinChild final : public ChildProcess {
 public:
  WinChild(Handle process, Handle job, DWORD pid, bool detached, Handle in, Handle out, Handle err, Handle wake)
      : process_(std::move(process)),
        job_(std::move(job)),
        pid_(pid),
        detached_(detached),
        in_(std::move(in)),
        out_(std::move(out)),
        err_(std::move(err)),
        wake_(std::move(wake)) {}
  // The watches are cancelled first, because close() may itself end the child.
  ~WinChild() override {
    notices_.cancel_all();
    close();
  }

  int pid() const override { return static_cast<int>(pid_); }

  // Returns true only when all bytes were written; after false, a part may already have reached
  // the child. The lock is held for the whole buffer, so writes from two threads do not mix and
  // close_stdin() waits for a write under way.
  bool write_stdin(const void* data, std::size_t size) override {
    Use use(*this);
    if (!use) return false;
    std::lock_guard<std::mutex> lock(in_m_);
    if (!in_ || woken()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // Pieces of at most 64 KiB let the wake-up event be checked between them: 150000 bytes go as
      // 65536, 65536 and 18928.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16));
      DWORD written = 0;
      // An anonymous pipe blocks here while full; the child's end breaks
      // when kill() or close() ends it, which releases the write.
      if (!::WriteFile(in_.get(), p, chunk, &written, nullptr)) return false;
      p += written;
      size -= written;
      if (woken()) return false;
    }
    return true;
  }

  void close_stdin() noexcept override {
    Use use(*this);
    if (!use) return;
    std::lock_guard<std::mutex> lock(in_m_);
    // Closing our end is what lets the child see the end of its input.
    in_.reset();
  }

  // Returns as soon as there is something to read, appending at most 64 KiB to `out`. A negative
  // timeout waits without limit and zero looks once. The end is remembered per stream, so later
  // calls return Eof without touching the pipe.
  ReadStatus read(Stream stream, Bytes& out, Millis timeout) override {
    Use use(*this);
    if (!use) return ReadStatus::Eof;
    const bool is_out = stream == Stream::Stdout;
    HANDLE h = is_out ? out_.get() : err_.get();
    std::atomic<bool>& ended = is_out ? out_eof_ : err_eof_;
    // There is no handle when the stream was not piped; with stderr merged into stdout, reading
    // stderr gives Eof at once.
    if (!h || ended) return ReadStatus::Eof;
    const bool forever = timeout.count() < 0;
    const auto deadline = deadline_after(SteadyClock::now(), forever ? Millis(0) : timeout);
    DWORD nap = 1;
    for (;;) {
      DWORD available = 0;
      if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
        ended = true;  // ERROR_BROKEN_PIPE: every writer has gone
        return ReadStatus::Eof;
      }
      if (available > 0) {
        char buf[65536];
        DWORD got = 0;
        if (!::ReadFile(h, buf, std::min<DWORD>(available, sizeof buf), &got, nullptr) || got == 0) {
          ended = true;
          return ReadStatus::Eof;
        }
        out.insert(out.end(), buf, buf + got);
        return ReadStatus::Data;
      }
      // Checked only after the pipe was found empty, so output the child wrote before it was
      // killed is still delivered. It also ends the stream when some other process keeps the write
      // end open.
      if (woken()) {
        ended = true;
        return ReadStatus::Eof;
      }
      DWORD wait_ms = nap;
      if (!forever) {
        // Rounded up: 0.3 ms left counts as 1, where rounding down would give 0 and time out
        // early.
        auto left = std::chrono::ceil<Millis>(deadline - SteadyClock::now()).count();
        if (left <= 0) return ReadStatus::Timeout;
        wait_ms = static_cast<DWORD>(std::min<long long>(left, nap));
      }
      ::WaitForSingleObject(wake_.get(), wait_ms);
      // The event does not signal new data, so the pipe is looked at again after 1, 2, 4, 8, 16
      // and then every 20 ms. With a timeout of 5 ms the waits are about 1, 2 and 2.
      nap = std::min<DWORD>(nap * 2, 20);
    }
  }

  std::optional<int> poll() noexcept override { return wait_ms(0); }

  std::optional<int> wait(Millis timeout) noexcept override {
    if (timeout.count() < 0) return wait_ms(INFINITE);
    // INFINITE is the largest DWORD, so a very long timeout is held one below it and stays finite.
    return wait_ms(static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1)));
  }

  std::unique_ptr<ExitWatch> watch_exit(std::function<void()> on_exit) override {
    HANDLE copy = nullptr;
    // The watch gets its own handle, good only for waiting, so its thread does not depend on
    // process_ staying open.
    if (!::DuplicateHandle(::GetCurrentProcess(), process_.get(), ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
      throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "cannot watch a child");
    auto notice = std::make_shared<WinExitNotice>(std::move(on_exit), Handle(copy));
    // The thread shares ownership of the notice, which keeps both handles it waits on open until
    // it returns.
    std::thread([notice] { notice->wait_for_end(); }).detach();
    notices_.add(notice);
    return std::make_unique<detail::NoticeWatch>(notice);
  }

  // Console control events reach only processes that share our console,
  // and a child started without a window has a console of its own: a polite
  // stop or an interrupt cannot be delivered, so both end the job.
  void terminate() noexcept override { hard_stop(); }
  void interrupt() noexcept override { hard_stop(); }

  // Ends the child, waits until it is gone unless it is detached, and then wakes readers. The
  // event is never reset: from here on read() delivers what is left in the pipe and then Eof, and
  // write_stdin() fails.
  void kill() noexcept override {
    hard_stop();
    if (!detached_) wait(Millis(-1));
    ::SetEvent(wake_.get());
  }

  void close() noexcept override {
    {
      // A second caller waits until the first has finished.
      std::unique_lock<std::mutex> lock(m_);
      if (closing_) {
        cv_.wait(lock, [this] { return done_; });
        return;
      }
      closing_ = true;
    }
    // Done without holding m_, which calls released by the kill need in order to give up their
    // Use.
    if (!detached_ && !poll()) kill();
    std::unique_lock<std::mutex> lock(m_);
    // The order matters: closed_ keeps new calls out, the event frees those inside, and the
    // handles go only when the count is zero. Closing them earlier would pull a handle from under
    // a running read or write.
    closed_ = true;
    ::SetEvent(wake_.get());
    cv_.wait(lock, [this] { return users_ == 0; });
    in_.reset();
    out_.reset();
    err_.reset();
    done_ = true;
    cv_.notify_all();
  }

 private:
  // Counts one call into the object for as long as it lives. It tests false once closed_ is set,
  // and the caller must then leave the pipe ends alone.
  class Use {
   public:
    explicit Use(WinChild& c) : c_(c) {
      std::lock_guard<std::mutex> lock(c_.m_);
      ok_ = !c_.closed_;
      if (ok_) ++c_.users_;
    }
    ~Use() {
      if (!ok_) return;
      std::lock_guard<std::mutex> lock(c_.m_);
      // Wakes every waiter, since cv_ serves both the close() that waits for zero users and later
      // callers that wait for done_.
      if (--c_.users_ == 0) c_.cv_.notify_all();
    }
    explicit operator bool() const { return ok_; }

   private:
    WinChild& c_;
    bool ok_ = false;
  };

  // A wait of zero only looks; the event is manual-reset, so looking does not clear it for other
  // threads.
  bool woken() const { return ::WaitForSingleObject(wake_.get(), 0) == WAIT_OBJECT_0; }

  void hard_stop() {
    // The job reaches the child's own children too; without one, only the child itself is ended.
    // The exit code is 1 either way.
    if (job_)
      ::TerminateJobObject(job_.get(), 1);
    else
      ::TerminateProcess(process_.get(), 1);
  }

  // Empty means the process was not seen to end within the time; -1 also stands for an exit code
  // that could not be read. Codes above the int range turn negative: 0xC0000005 is returned as
  // -1073741819.
  std::optional<int> wait_ms(DWORD ms) {
    if (::WaitForSingleObject(process_.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

  Handle process_;
  // Empty for a detached child, or when the job could not be created or joined.
  Handle job_;
  const DWORD pid_;
  const bool detached_;
  Handle in_;
  Handle out_;
  Handle err_;
  Handle wake_;
  // Atomic because reads on different threads may set and test them without a lock.
  std::atomic<bool> out_eof_{false};
  std::atomic<bool> err_eof_{false};
  std::mutex m_;
  std::condition_variable cv_;
  int users_ = 0;
  // Set in this order: closing_ by the first close(), closed_ when new calls are refused, done_
  // when the pipe ends are released. All three are guarded by m_.
  bool closing_ = false;
  bool closed_ = false;
  bool done_ = false;
  // Separate from m_ because a write can block on a full pipe; holding m_ meanwhile would stop
  // close() from getting in to release it.
  std::mutex in_m_;
  detail::ExitNotices notices_;
};

}  // namespace

// Finds the program, prepares the child's three standard handles, creates the process suspended,
// puts it in a job unless it is detached, and only then lets it run. Failures to prepare or create
// it are thrown as ProcessStartError, and the handles opened so far close themselves.
std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
  if (options.argv.empty() || options.argv[0].empty()) throw ProcessStartError("", "no program given");
  const std::string& exe = options.argv[0];
  std::string path = exe;
  // Only a bare name is searched for; anything with a slash, backslash or colon is used as given.
  if (exe.find_first_of("/\\:") == std::string::npos) {
    auto found = find_executable(exe);
    if (!found) throw ProcessStartError(exe, std::generic_category().message(ENOENT));
    path = *found;
  }

  // The child's ends are closed here when the function returns. A write end left open in this
  // process would keep read() from seeing the pipe break after the child exits.
  Handle in_ours, in_theirs, out_ours, out_theirs, err_ours, err_theirs;
  switch (options.stdin_mode) {
    case Input::Pipe:
    case Input::Pty:  // no pseudo-terminal here: a pipe instead
      make_pipe(in_ours, in_theirs, true, exe);
      break;
    case Input::Null:
      in_theirs = open_null(true, exe);
      break;
    case Input::Inherit:
      in_theirs = inherited(STD_INPUT_HANDLE);
      break;
  }
  switch (options.stdout_mode) {
    case Output::Pipe:
    case Output::Merge:
    case Output::Pty:  // no pseudo-terminal here: a pipe instead
      make_pipe(out_ours, out_theirs, false, exe);
      break;
    case Output::Null:
      out_theirs = open_null(false, exe);
      break;
    case Output::Inherit:
      out_theirs = inherited(STD_OUTPUT_HANDLE);
      break;
    case Output::File:
      out_theirs = inheritable_copy(options.output_file, exe);
      break;
  }
  HANDLE err_child = nullptr;
  switch (options.stderr_mode) {
    case Output::Pipe:
    case Output::Pty:
      make_pipe(err_ours, err_theirs, false, exe);
      break;
    case Output::Null:
      err_theirs = open_null(false, exe);
      break;
    case Output::Inherit:
      err_theirs = inherited(STD_ERROR_HANDLE);
      break;
    case Output::File:
      err_theirs = inheritable_copy(options.output_file, exe);
      break;
    case Output::Merge:
      // Borrowed from out_theirs, which stays the owner, so stdout and stderr share one handle.
      err_child = out_theirs.get();
      break;
  }
  if (!err_child) err_child = err_theirs.get();

  // Only these handles reach the child.
  std::vector<HANDLE> handles;
  // Merged stderr brings up stdout's handle a second time; it is listed once, and missing handles
  // are left out.
  for (HANDLE h : {in_theirs.get(), out_theirs.get(), err_child})
    if (h && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);

  // The first call is expected to fail and only reports the size needed.
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
    throw ProcessStartError(exe, win::error_text(::GetLastError()));
  // Declared after the list is initialised and after its buffer, so it deletes only a valid list
  // and does so before the memory goes.
  struct AttrCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrCleanup() { ::DeleteProcThreadAttributeList(a); }
  } attr_cleanup{attrs};
  // The list keeps a pointer to the array and does not copy it, so `handles` must stay alive and
  // unchanged until the process is created.
  if (!handles.empty())
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                handles.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_theirs.get();
  si.StartupInfo.hStdOutput = out_theirs.get();
  si.StartupInfo.hStdError = err_child;
  si.lpAttributeList = attrs;

  std::wstring app = win::widen(path);
  // CreateProcessW may write into the command line, so it needs a modifiable string of its own.
  std::wstring cmd = win::widen(windows_command_line(options.argv));
  std::wstring env = environment_block(options);
  std::wstring cwd = options.cwd ? win::widen(*options.cwd) : std::wstring();

  // Suspended, so that the child cannot start children of its own before it is in the job.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  flags |= options.detached ? DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB : CREATE_NO_WINDOW;
  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE, flags,
                             env.data(), options.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
  if (!ok && options.detached && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Our own job forbids breaking away: start inside it.
    flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
    ok = ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, handles.empty() ? FALSE : TRUE, flags, env.data(),
                          options.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
  }
  if (!ok) {
    DWORD code = ::GetLastError();
    // Gives a missing file the same message as a failed search for a bare name.
    std::string reason = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                             ? std::generic_category().message(ENOENT)
                             : win::error_text(code);
    throw ProcessStartError(exe, reason);
  }
  Handle process(pi.hProcess), thread(pi.hThread);

  Handle job;
  if (!options.detached) {
    job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (job) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      // Closing the last handle to the job ends whatever still runs in it, so these children do
      // not outlive this process.
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
      // Not fatal: without a job the child still runs, and hard_stop() falls back to ending that
      // one process.
      if (!::AssignProcessToJobObject(job.get(), process.get())) job.reset();
    }
  }
  ::ResumeThread(thread.get());

  // Manual-reset, so one signal releases every blocked call and those that come later.
  Handle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake) {
    ::TerminateProcess(process.get(), 1);
    throw ProcessStartError(exe, win::error_text(::GetLastError()));
  }
  return std::make_unique<WinChild>(std::move(process), std::move(job), pi.dwProcessId, options.detached,
                                    std::move(in_ours), std::move(out_ours), std::move(err_ours), std::move(wake));
}

}  // namespace velmora::platform
