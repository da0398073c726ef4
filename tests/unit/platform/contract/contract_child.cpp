// The child the seam's contract tests start, built for POSIX and for Windows:
//   args A...          each argument as UTF-8, each followed by a NUL byte
//   env NAME...        one "NAME=value" or "NAME unset" line per name
//   pwd                the current folder, as UTF-8
//   exit N             ends with exit code N
//   streams OUT ERR    OUT on standard output, ERR on standard error
//   echo-stdin         copies standard input to standard output, then "EOF"
//                      on standard error
//   spam N             N bytes of a pattern on each stream, interleaved
//   sleep MS           sleeps, then ends with 0
//   hold PORT          connects to 127.0.0.1:PORT, says "held", and keeps the
//                      connection until it is ended (its end tells the test
//                      that this process is gone)
//   tree PORT          starts "hold PORT" as its own child (in its process
//                      group or job, as any program's children are), says
//                      "ready" and waits to be stopped
//   leave PORT         starts "hold PORT" as its own child with this
//                      process's standard streams, says "left" and ends with
//                      0 (its streams stay open in the child it left)
//   stubborn           ignores Ctrl+C (and SIGINT and SIGTERM on POSIX), says
//                      "ready" and waits to be stopped
//   console-wait       ignores Ctrl+C, ends with 21 on Ctrl+Break (Windows),
//                      says "ready" and waits
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

void put(std::FILE* f, const std::string& s) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
}

[[noreturn]] void wait_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

#ifdef _WIN32
std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The arguments as the command line carries them (UTF-16), not as the C
// runtime narrows them to the ANSI code page.
std::vector<std::string> arguments(int, char**) {
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(utf8(w[i]));
  ::LocalFree(w);
  return out;
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_BREAK_EVENT) {
    put(stdout, "break\n");
    std::_Exit(21);
  }
  return TRUE;  // Ctrl+C and the rest: ignored
}

// A child of this process with the same program: it lands in this
// process's job, as any child a program starts does; with `share_streams`
// it gets this process's standard handles.
bool spawn_self(const std::string& args, bool share_streams = false) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, args.c_str(), -1, nullptr, 0);
  std::wstring wargs(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, args.c_str(), -1, wargs.data(), n);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + wargs;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (share_streams) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, share_streams ? TRUE : FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
    return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

void binary_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

// A child of this process in its process group, as a shell's background job,
// with this process's standard streams.
bool spawn_self(const std::string& mode, const std::string& value) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> words = {self, mode, value};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

void binary_streams() {}
#endif

}  // namespace

int main(int argc, char** argv) {
  binary_streams();
  const std::vector<std::string> args = arguments(argc, argv);
  if (args.size() < 2) return 2;
  const std::string& mode = args[1];
  if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i) put(stdout, args[i] + std::string(1, '\0'));
    return 0;
  }
  if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const auto value = velmora::platform::getenv(args[i]);
      put(stdout, args[i] + (value ? "=" + *value : std::string(" unset")) + "\n");
    }
    return 0;
  }
  if (mode == "pwd") {
    const auto u8 = std::filesystem::current_path().u8string();
    put(stdout, std::string(u8.begin(), u8.end()));
    return 0;
  }
  if (mode == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
  if (mode == "streams" && args.size() > 3) {
    put(stdout, args[2]);
    put(stderr, args[3]);
    return 0;
  }
  if (mode == "echo-stdin") {
    char buf[65536];
    for (;;) {
      const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
      if (n > 0) put(stdout, std::string(buf, n));
      if (n < sizeof buf) break;
    }
    put(stderr, "EOF");
    return 0;
  }
  if (mode == "spam" && args.size() > 2) {
    const std::size_t total = std::strtoul(args[2].c_str(), nullptr, 10);
    std::string chunk;
    for (std::size_t done = 0; done < total;) {
      const std::size_t n = std::min<std::size_t>(8192, total - done);
      chunk.resize(n);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>((done + i) % 251);
      put(stdout, chunk);
      put(stderr, chunk);
      done += n;
    }
    return 0;
  }
  if (mode == "sleep" && args.size() > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
    return 0;
  }
  if (mode == "hold" && args.size() > 2) {
    try {
      auto client =
          velmora::platform::TcpClient::connect("127.0.0.1", std::atoi(args[2].c_str()), std::chrono::seconds(10));
      client->write_all("held\n");
      while (!client->read_some().empty()) {
      }
    } catch (const std::exception&) {
      return 3;
    }
    return 0;
  }
  if (mode == "tree" && args.size() > 2) {
#ifdef _WIN32
    if (!spawn_self("hold " + args[2])) return 4;
#else
    if (!spawn_self("hold", args[2])) return 4;
#endif
    put(stdout, "ready\n");
    wait_forever();
  }
  if (mode == "leave" && args.size() > 2) {
#ifdef _WIN32
    if (!spawn_self("hold " + args[2], true)) return 4;
#else
    if (!spawn_self("hold", args[2])) return 4;
#endif
    put(stdout, "left\n");
    return 0;
  }
  if (mode == "stubborn" || mode == "console-wait") {
#ifdef _WIN32
    if (mode == "stubborn")
      ::SetConsoleCtrlHandler(nullptr, TRUE);
    else
      ::SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
#endif
    put(stdout, "ready\n");
    wait_forever();
  }
  return 2;
}
