#pragma once
// The echo of the line just sent, removed from the shell's output once: a
// local shell prints each line it reads back, and the console has drawn
// that line already. The expected echo is eaten from the front of the
// output, also when it comes in pieces, then its line end ("\r\n", "\r"
// then "\n", or "\n"); output that differs ends the expectation and shows
// as it came, and so does an expectation older than TTL_S.
//
// Threads: UI thread only.
#include <QString>
#include <chrono>
#include <optional>

namespace velmora::gui {

class ConsoleEcho {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr double TTL_S = 2.0;

  // The echo to expect from now on (`at`), in place of any other.
  void expect(const QString& text, TimePoint at);
  void forget() { expected_.reset(); }
  bool pending() const { return expected_.has_value(); }
  // `chunk` without the part of the expected echo it holds, read at `now`;
  // `swallowed` when nothing of it is left to show.
  QString filter(const QString& chunk, TimePoint now, bool& swallowed);

 private:
  std::optional<QString> expected_;
  TimePoint at_{};
};

}  // namespace velmora::gui
