#pragma once
// What only the console's sources share.
#include <QString>
#include <chrono>

#include "velmora/platform/system.h"

namespace velmora::gui::console_detail {

// Seconds from `then` to now on the platform's steady clock.
double seconds_since(std::chrono::steady_clock::time_point then);
// The UTF-16 index after the first `n` code points of `text`.
qsizetype index_after_code_points(const QString& text, qint64 n);

}  // namespace velmora::gui::console_detail
