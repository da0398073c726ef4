#pragma once
// A number of seconds that remembers how it was written: fixed limits print as
// "15s", configured or decimal ones as "60.0s" or "2.5s".
#include <chrono>
#include <optional>
#include <string>

namespace velmora {

// The longest wait any deadline is given: a century. A steady-clock time
// point counts nanoseconds in 64 bits (about 292 years), so a larger limit
// added to "now" would wrap into the past and expire at once; limits past
// this one are capped to it, never wrapped.
inline constexpr double MAX_WAIT_SECONDS = 100.0 * 365.25 * 24 * 3600;

class Seconds {
 public:
  constexpr Seconds() = default;
  // A value written as a whole number (prints "15").
  static constexpr Seconds whole(long long s) { return Seconds(static_cast<double>(s), false); }
  // A value written with decimals (prints "60.0", "2.5").
  static constexpr Seconds decimal(double s) { return Seconds(s, true); }

  constexpr double value() const { return value_; }
  constexpr bool is_decimal() const { return decimal_; }

  // "15" or "60.0" or "0.25" (no unit).
  std::string number_text() const;
  // "15s", "60.0s".
  std::string text() const { return number_text() + "s"; }

  // The value as a clock duration, capped to MAX_WAIT_SECONDS.
  std::chrono::steady_clock::duration duration() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(capped()));
  }
  std::chrono::milliseconds millis() const {
    return std::chrono::milliseconds(static_cast<long long>(capped() * 1000.0 + 0.5));
  }

  friend constexpr bool operator==(const Seconds& a, const Seconds& b) { return a.value_ == b.value_; }
  friend constexpr auto operator<=>(const Seconds& a, const Seconds& b) { return a.value_ <=> b.value_; }

 private:
  constexpr double capped() const { return value_ > MAX_WAIT_SECONDS ? MAX_WAIT_SECONDS : value_; }
  constexpr Seconds(double v, bool d) : value_(v), decimal_(d) {}
  double value_ = 0.0;
  bool decimal_ = false;
};

// An optional limit: nothing means "no limit".
using Timeout = std::optional<Seconds>;

}  // namespace velmora
