/*
 * Turns ASCII bytes into UTF-16 units in blocks of sixteen, with a byte loop for short input or
 * builds without SSE2.
 */
#include "velmora/util/ascii.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace velmora::util {

bool widen_ascii(const char* from, std::size_t size, char16_t* to) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  auto widen16 = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    // Collects the top bit of each byte; any set bit means a value of 0x80 or more.
    if (_mm_movemask_epi8(v) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at + 8), _mm_unpackhi_epi8(v, zero));
    return true;
  };
  if (size >= 16) {
    // With size 20 the loop covers 0 to 15 and the tail call 4 to 19.
    for (; i + 16 <= size; i += 16)
      if (!widen16(i)) return false;
    // The rest as the last sixteen bytes, overlapping the group before.
    return i == size || widen16(size - 16);
  }
#endif
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(from[i]);
    if (byte >= 0x80) return false;
    to[i] = byte;
  }
  return true;
}

}  // namespace velmora::util
