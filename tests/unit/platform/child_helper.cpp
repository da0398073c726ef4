// A small program the platform tests start as their child:
//   bytes            all 256 byte values on stdout, the same reversed on stderr
//   spam N           N bytes of a pattern on stdout and on stderr, interleaved
//   stdin-echo       copies stdin to stdout, then "EOF" on stderr
//   env NAME...      one "NAME=value" or "NAME unset" line per name
//   isatty           "tty" or "notty" for standard output, then "a\nb\n"
//   pwd              the current folder
//   sleep MS         sleeps
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) std::exit(3);
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void write_text(int fd, const std::string& s) { write_all(fd, s.data(), s.size()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "bytes") {
    unsigned char up[256], down[256];
    for (int i = 0; i < 256; ++i) {
      up[i] = static_cast<unsigned char>(i);
      down[i] = static_cast<unsigned char>(255 - i);
    }
    write_all(1, up, sizeof up);
    write_all(2, down, sizeof down);
    return 0;
  }
  if (mode == "spam" && argc > 2) {
    size_t total = std::strtoul(argv[2], nullptr, 10);
    std::vector<unsigned char> chunk(8192);
    for (size_t done = 0; done < total;) {
      size_t n = std::min(chunk.size(), total - done);
      for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<unsigned char>((done + i) % 251);
      write_all(1, chunk.data(), n);
      write_all(2, chunk.data(), n);
      done += n;
    }
    return 0;
  }
  if (mode == "stdin-echo") {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0) return 4;
      if (n == 0) break;
      write_all(1, buf, static_cast<size_t>(n));
    }
    write_text(2, "EOF");
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* v = std::getenv(argv[i]);
      write_text(1, std::string(argv[i]) + (v ? "=" + std::string(v) : std::string(" unset")) + "\n");
    }
    return 0;
  }
  if (mode == "isatty") {
    write_text(1, ::isatty(1) ? "tty\n" : "notty\n");
    write_text(1, "a\nb\n");
    return 0;
  }
  if (mode == "pwd") {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return 5;
    write_text(1, buf);
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
    return 0;
  }
  return 2;
}
