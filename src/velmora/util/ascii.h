#pragma once
// ASCII fast paths of the line readers.
#include <cstddef>

namespace velmora::util {

// Widens ASCII bytes to UTF-16 code units, sixteen at a time where the
// processor has SSE2; false, with `to` partly written, at the first byte
// that is not ASCII. `to` has room for `size` units.
bool widen_ascii(const char* from, std::size_t size, char16_t* to);

}  // namespace velmora::util
