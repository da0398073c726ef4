/*
 * Writes a number of seconds without its unit, dropping the point for values marked whole.
 */
#include "velmora/util/seconds.h"

#include "velmora/util/text.h"

namespace velmora {

std::string Seconds::number_text() const {
  if (!decimal_) return std::to_string(static_cast<long long>(value_));
  return util::float_repr(value_);
}

}  // namespace velmora
