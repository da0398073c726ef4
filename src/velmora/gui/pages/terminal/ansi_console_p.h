#pragma once
// What only the console's sources share.
#include <QString>
#include <chrono>

#include "velmora/platform/system.h"

namespace velmora::gui::console_detail {

// Seconds from `then` to now on the platform's steady clock.
double seconds_since(std::chrono::steady_clock::time_point then);
// The UTF-16 index after the first `n` code points of `text` from index
// `from`, and in `taken` how many code points lie between, counted as
// code_points counts them (a low surrogate adds none, so a pair is never
// cut).
qsizetype index_after_code_points(const QString& text, qsizetype from, qint64 n, qint64& taken);

}  // namespace velmora::gui::console_detail
