#include "velmora/gui/pages/screen/screencap_stream.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if VELMORA_SCREENCAP_AVX2
#include <immintrin.h>
#endif

namespace velmora::gui::screencap {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// First offset at or after `from` where `needle` starts, or npos.
std::size_t find_bytes(ByteView hay, ByteView needle, std::size_t from = 0) {
  if (needle.empty() || hay.size() < needle.size() || from > hay.size() - needle.size()) return std::string::npos;
  const auto* begin = hay.data() + from;
  const auto* end = hay.data() + hay.size();
  const std::uint8_t first = needle[0];
  while (begin + needle.size() <= end) {
    const auto* hit =
        static_cast<const std::uint8_t*>(std::memchr(begin, first, static_cast<std::size_t>(end - begin)));
    if (!hit || hit + needle.size() > end) return std::string::npos;
    if (std::memcmp(hit, needle.data(), needle.size()) == 0) return static_cast<std::size_t>(hit - hay.data());
    begin = hit + 1;
  }
  return std::string::npos;
}

template <std::size_t N>
ByteView view_of(const std::array<std::uint8_t, N>& a) {
  return {a.data(), a.size()};
}

ByteView marker_view() { return {reinterpret_cast<const std::uint8_t*>(ERROR_MARKER.data()), ERROR_MARKER.size()}; }

// The marker's first offset in `hay`, or npos. Every piece of the stream is
// searched, pixels included, so this must stay far below the cost of showing
// a frame: sixteen candidate offsets at a time are tested for the marker's
// first and last byte together, and only offsets where both match are
// compared whole. (The C library's memmem ran at a few GB/s on screen
// pictures, as slow as converting them.)
std::size_t find_marker(ByteView hay) {
  const std::size_t length = ERROR_MARKER.size();
  if (hay.size() < length) return std::string::npos;
  const auto* text = hay.data();
  const auto* needle = reinterpret_cast<const std::uint8_t*>(ERROR_MARKER.data());
  std::size_t i = 0;
#if defined(__SSE2__)
  const std::size_t last_start = hay.size() - length;  // the last offset the marker can start at
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(needle[length - 1]));
  for (; i + 15 <= last_start; i += 16) {
    const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + length - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(text + i + bit + 1, needle + 1, length - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
  }
#endif
  const void* hit = ::memmem(text + i, hay.size() - i, needle, length);
  return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text) : std::string::npos;
}

#if VELMORA_SCREENCAP_AVX2
// copy_finding_marker's block loop in 32-byte registers: half the loads,
// compares and stores per block of the SSE2 loop. Copies and searches whole
// 64-byte blocks from i while the last byte's loads stay inside `size`;
// returns where it stopped, with *hit set when a block holds the marker.
__attribute__((target("avx2"))) std::size_t copy_marker_blocks_avx2(const std::uint8_t* text, std::size_t i,
                                                                    std::size_t end, std::size_t size, std::size_t from,
                                                                    std::uint8_t* to, std::size_t* hit) {
  const std::size_t marker_length = ERROR_MARKER.size();
  const auto* needle = reinterpret_cast<const std::uint8_t*>(ERROR_MARKER.data());
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[marker_length - 1]));
  while (i + 64 <= end && i + 64 + marker_length - 1 <= size) {
    const std::uint8_t* p = text + i;
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    std::uint8_t* out = to + (i - from);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), a1);
    const std::uint8_t* q = p + marker_length - 1;
    const __m256i m0 = _mm256_and_si256(
        _mm256_cmpeq_epi8(a0, first), _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), last));
    const __m256i m1 =
        _mm256_and_si256(_mm256_cmpeq_epi8(a1, first),
                         _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), last));
    const __m256i any = _mm256_or_si256(m0, m1);
    if (!_mm256_testz_si256(any, any)) {
      auto mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m0))) |
                  (static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m1))) << 32);
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
        if (std::memcmp(p + bit + 1, needle + 1, marker_length - 2) == 0) {
          *hit = i + bit;
          return i;
        }
        mask &= mask - 1;
      }
    }
    i += 64;
  }
  return i;
}
#endif

// find_marker(data), while data[from, from + length) is copied to `to` in
// the same pass: each 64 bytes are loaded once, stored, and tested for the
// marker's first and last byte (the latter 23 bytes further on) at all their
// offsets; only offsets where both match are compared whole. The copy and
// the search then cost one read of the bytes, not two (a capture is
// several megabytes, far more than the caches hold). When the marker is
// found, the copy may have stopped short.
std::size_t copy_finding_marker(ByteView data, std::size_t from, std::size_t length, std::uint8_t* to) {
  const std::size_t marker_length = ERROR_MARKER.size();
  const auto* text = data.data();
  if (from > 0) {
    // A marker that starts before the copied bytes.
    const std::size_t hit = find_marker(data.first(std::min(data.size(), from + marker_length - 1)));
    if (hit != std::string::npos) return hit;
  }
  std::size_t i = from;
  const std::size_t end = from + length;
#if VELMORA_SCREENCAP_AVX2
  if (detail::avx2_in_use()) {
    std::size_t hit = std::string::npos;
    i = copy_marker_blocks_avx2(text, i, end, data.size(), from, to, &hit);
    if (hit != std::string::npos) return hit;
  }
#endif
#if defined(__SSE2__)
  const auto* needle = reinterpret_cast<const std::uint8_t*>(ERROR_MARKER.data());
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(needle[marker_length - 1]));
  auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  auto both = [&](__m128i a, const std::uint8_t* p) {
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(load(p), last));
  };
  // The last byte's loads reach marker_length - 1 bytes past the block.
  while (i + 64 <= end && i + 64 + marker_length - 1 <= data.size()) {
    const std::uint8_t* p = text + i;
    const __m128i a0 = load(p);
    const __m128i a1 = load(p + 16);
    const __m128i a2 = load(p + 32);
    const __m128i a3 = load(p + 48);
    std::uint8_t* out = to + (i - from);
    store(out, a0);
    store(out + 16, a1);
    store(out + 32, a2);
    store(out + 48, a3);
    const std::uint8_t* q = p + marker_length - 1;
    const __m128i m0 = both(a0, q);
    const __m128i m1 = both(a1, q + 16);
    const __m128i m2 = both(a2, q + 32);
    const __m128i m3 = both(a3, q + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) != 0) {
      auto mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m0))) |
                  (static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m1))) << 16) |
                  (static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m2))) << 32) |
                  (static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m3))) << 48);
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctzll(mask));
        if (std::memcmp(p + bit + 1, needle + 1, marker_length - 2) == 0) return i + bit;
        mask &= mask - 1;
      }
    }
    i += 64;
  }
#endif
  std::memcpy(to + (i - from), text + i, end - i);
  // The rest of the copied bytes and what follows them.
  const std::size_t hit = find_marker(data.subspan(i));
  return hit == std::string::npos ? hit : i + hit;
}

// Whether the 12 bytes at p can start a plausible header: the pattern every
// plausible header has (a width and a height below 0x2100, a format byte
// from 1 to 5), confirmed by raw_header.
bool header_pattern(const std::uint8_t* p) {
  return p[1] <= 0x20 && p[2] == 0 && p[3] == 0 && p[5] <= 0x20 && p[6] == 0 && p[7] == 0 && p[8] >= 1 && p[8] <= 5 &&
         p[9] == 0 && p[10] == 0 && p[11] == 0;
}

// The first plausible raw header at or after `from`, or npos.
std::size_t find_raw_header(ByteView buf, std::size_t from = 0, std::size_t limit = std::string::npos) {
  if (buf.size() < 12) return std::string::npos;
  const std::size_t last = std::min(buf.size() - 12, limit == std::string::npos ? buf.size() : limit);
  for (std::size_t i = from; i <= last && i + 12 <= buf.size(); ++i) {
    if (header_pattern(buf.data() + i) && raw_header(buf, i)) return i;
  }
  return std::string::npos;
}

// The chunk header that follows every PNG file's signature: IHDR's length,
// always 13, and its type.
constexpr std::array<std::uint8_t, 8> IHDR_HEADER{0, 0, 0, 13, 'I', 'H', 'D', 'R'};
// A capture's first 16 bytes: the signature and the IHDR chunk header.
constexpr std::array<std::uint8_t, 16> PNG_START{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
// The signature after a text-mode transfer: its CR LF made LF, or each of
// its LFs made CR LF.
constexpr std::array<std::uint8_t, 7> SIGNATURE_CRLF_TO_LF{0x89, 'P', 'N', 'G', '\n', 0x1a, '\n'};
constexpr std::array<std::uint8_t, 10> SIGNATURE_LF_TO_CRLF{0x89, 'P', 'N', 'G', '\r', '\r', '\n', 0x1a, '\r', '\n'};
// Bytes a damaged signature and the IHDR chunk header after it span at most.
constexpr std::size_t DAMAGED_START_SPAN = SIGNATURE_LF_TO_CRLF.size() + IHDR_HEADER.size();

struct DamagedSignature {
  std::size_t at = 0;  // where the capture starts
  const char* reason = "";
};

// The first capture in `buf` whose signature is damaged: an IHDR chunk
// header right after bytes that are not the signature but the signature as a
// text-mode transfer leaves it, or eight bytes that differ from it in one or
// two bytes (a flipped bit, a transfer that cleared the top bit).
std::optional<DamagedSignature> find_damaged_signature(ByteView buf) {
  static constexpr std::array<std::uint8_t, 4> IHDR{'I', 'H', 'D', 'R'};
  const auto ends_at = [&](std::size_t end, ByteView form) {
    return end >= form.size() && std::memcmp(buf.data() + end - form.size(), form.data(), form.size()) == 0;
  };
  for (std::size_t type = find_bytes(buf, view_of(IHDR), 4); type != std::string::npos;
       type = find_bytes(buf, view_of(IHDR), type + 1)) {
    const std::size_t header = type - 4;
    if (std::memcmp(buf.data() + header, IHDR_HEADER.data(), 4) != 0) continue;
    if (ends_at(header, view_of(SIGNATURE_LF_TO_CRLF)))
      return DamagedSignature{header - SIGNATURE_LF_TO_CRLF.size(),
                              "its signature's line feeds became CR LF, as a text-mode transfer makes them"};
    if (ends_at(header, view_of(SIGNATURE_CRLF_TO_LF)))
      return DamagedSignature{header - SIGNATURE_CRLF_TO_LF.size(),
                              "its signature's CR LF became a line feed, as a text-mode transfer makes it"};
    if (header < PNG_SIGNATURE.size()) continue;
    const std::uint8_t* sig = buf.data() + header - PNG_SIGNATURE.size();
    int differing = 0;
    for (std::size_t k = 0; k < PNG_SIGNATURE.size(); ++k) differing += sig[k] != PNG_SIGNATURE[k] ? 1 : 0;
    if (differing > 0 && differing <= 2)
      return DamagedSignature{header - PNG_SIGNATURE.size(), "its signature is damaged"};
  }
  return std::nullopt;
}

[[noreturn]] void undecodable_png(const std::string& reason) {
  throw StreamFormatError("a PNG capture could not be decoded (" + reason + ")");
}

std::shared_ptr<std::uint8_t[]> uninitialised(std::size_t n) {
  // Not value-initialised: every byte is written before it is read.
  return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::max<std::size_t>(n, 1)]);
}

// Appends `data` to `out` as UTF-8, each invalid sequence one U+FFFD; the
// number of characters appended.
std::size_t append_utf8_replacing(std::string& out, ByteView data, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  const std::size_t n = data.size();
  while (i < n && chars < max_chars) {
    const std::uint8_t c = data[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const std::uint8_t cc = data[i + k];
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok &&
        ((len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff))))
      ok = false;
    if (ok) {
      out.append(reinterpret_cast<const char*>(data.data() + i), len);
      i += len;
    } else {
      out.append("\xef\xbf\xbd");
      // Skip the lead byte and the continuation bytes that belonged to it.
      std::size_t skip = 1;
      if (len > 1) {
        while (skip < len && i + skip < n && (data[i + skip] & 0xc0) == 0x80) ++skip;
      }
      i += skip;
    }
    ++chars;
  }
  return chars;
}

}  // namespace

namespace detail {

namespace {
std::atomic<bool> avx2_allowed{true};
}

bool avx2_in_use() {
#if VELMORA_SCREENCAP_AVX2
  static const bool present = __builtin_cpu_supports("avx2") != 0;
  return present && avx2_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void set_avx2_allowed(bool allowed) { avx2_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace detail

std::optional<RawHeader> raw_header(ByteView buf, std::size_t offset) {
  if (offset > buf.size() || buf.size() - offset < 12) return std::nullopt;
  const auto* p = buf.data() + offset;
  const RawHeader h{le32(p), le32(p + 4), le32(p + 8)};
  if (h.width < 1 || h.width > MAX_EDGE || h.height < 1 || h.height > MAX_EDGE) return std::nullopt;
  if (raw_bytes_per_pixel(h.pixel_format) == 0) return std::nullopt;
  return h;
}

RawFrame raw_frame_from_block(const SharedBytes& block) {
  const auto header = raw_header(block.view());
  if (!header) throw StreamFormatError("the capture is not a raw screencap frame");
  const std::size_t payload = header->payload();
  const std::size_t length = block.size();
  const std::size_t header_size = length >= payload ? length - payload : 0;
  if (length < payload || (header_size != 12 && header_size != 16)) {
    throw StreamFormatError("a " + std::to_string(header->width) + "x" + std::to_string(header->height) +
                            " capture of " + std::to_string(length) + " bytes does not match its header");
  }
  return RawFrame{header->width, header->height, header->pixel_format, block,
                  ByteView(block.data() + header_size, payload)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(ByteView data) {
  if (data.size() < 24) return std::nullopt;
  if (std::memcmp(data.data(), PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) != 0) return std::nullopt;
  if (std::memcmp(data.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  return std::make_pair(be32(data.data() + 16), be32(data.data() + 20));
}

std::shared_ptr<std::uint8_t[]> SpareBuffer::take(std::size_t n, std::size_t& size_out) {
  if (data && data.use_count() == 1 && size >= n) {
    size_out = size;
    auto buffer = std::move(data);
    data.reset();
    size = 0;
    return buffer;
  }
  size_out = n;
  return uninitialised(n);
}

// ---- raw ----

void RawStreamParser::finish_frame(std::vector<RawFrame>& frames, const RawHeader& header,
                                   std::shared_ptr<std::uint8_t[]> pixels, int size, bool confirmed) {
  const std::size_t payload = header.payload();
  std::memcpy(last_tail_.data(), pixels.get() + payload - 4, 4);
  spare_.keep(pixels, payload);
  SharedBytes storage(std::shared_ptr<const std::uint8_t[]>(std::move(pixels)), payload);
  frames.push_back(RawFrame{header.width, header.height, header.pixel_format, storage, storage.view()});
  last_shape_ = header;
  header_size_ = size;
  confirmed_ = confirmed;
  cut_any_ = true;
  skip_run_ = 0;
  if (++frames_since_mismatch_ >= 3) mismatches_ = 0;
}

void RawStreamParser::drop(std::size_t n) {
  head_ += std::min(n, buffered());
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

void RawStreamParser::compact() {
  if (head_ == 0) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
}

void RawStreamParser::put_back(const std::array<std::uint8_t, 4>& bytes) {
  if (head_ >= bytes.size()) {
    head_ -= bytes.size();
    std::memcpy(buf_.data() + head_, bytes.data(), bytes.size());
  } else {
    compact();
    buf_.insert(buf_.begin(), bytes.begin(), bytes.end());
  }
}

std::optional<RawHeader> RawStreamParser::confirm_at_second_header() {
  if (auto h = raw_header(window())) {
    confirmed_ = true;
    return h;
  }
  if (header_size_ == 16 && buffered() >= 8) {
    // 12-byte headers: this header's first four bytes left with the frame.
    std::array<std::uint8_t, 12> joined{};
    std::memcpy(joined.data(), last_tail_.data(), 4);
    std::memcpy(joined.data() + 4, front(), 8);
    if (raw_header(view_of(joined))) {
      put_back(last_tail_);
      header_size_ = 12;
      confirmed_ = true;
      return raw_header(window());
    }
  } else if (header_size_ == 12) {
    // 16-byte headers: four pixel bytes are left over.
    if (raw_header(window(), 4)) {
      drop(4);
      header_size_ = 16;
      confirmed_ = true;
      return raw_header(window());
    }
  }
  return std::nullopt;
}

bool RawStreamParser::resync() {
  const ByteView buf = window();
  std::size_t hit = std::string::npos;
  if (cut_any_) {
    std::array<std::uint8_t, 12> exact{};
    auto put = [&](std::size_t at, std::uint32_t v) {
      for (int k = 0; k < 4; ++k) exact[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put(0, last_shape_.width);
    put(4, last_shape_.height);
    put(8, last_shape_.pixel_format);
    hit = find_bytes(buf, view_of(exact), 1);
    if (hit == std::string::npos) {
      put(0, last_shape_.height);
      put(4, last_shape_.width);
      hit = find_bytes(buf, view_of(exact), 1);
    }
  }
  if (hit == std::string::npos) hit = find_raw_header(buf, 1);
  bool found = hit != std::string::npos;
  const std::size_t skipped = found ? hit : (buf.size() > 11 ? buf.size() - 11 : 0);
  skip_run_ += skipped;
  if (skip_run_ > MAX_SKIP) throw StreamFormatError("no raw screencap frame found in the stream");
  drop(skipped);
  return found;
}

// The piece starts a capture whose pixels it does not complete, the header
// size is confirmed and nothing is buffered: its pixels can go straight into
// the frame's memory. The header, or nothing.
std::optional<RawHeader> RawStreamParser::starts_capture(ByteView data) const {
  if (filling_ || !confirmed_ || !cut_any_ || buffered() != 0) return std::nullopt;
  const auto header = raw_header(data);
  if (!header) return std::nullopt;
  const auto size = static_cast<std::size_t>(header_size_);
  if (data.size() < 16 || data.size() >= size + header->payload()) return std::nullopt;
  return header;
}

std::uint8_t* RawStreamParser::prepare(std::size_t payload) {
  if (!prepared_ || prepared_size_ < payload) prepared_ = spare_.take(payload, prepared_size_);
  return prepared_.get();
}

std::optional<RawStreamParser::DirectFill> RawStreamParser::direct_fill(ByteView data) {
  if (filling_) {
    const std::size_t n = std::min(filling_->header.payload() - filling_->filled, data.size());
    if (n == 0) return std::nullopt;
    return DirectFill{0, n, filling_->pixels.get() + filling_->filled};
  }
  const auto header = starts_capture(data);
  if (!header) return std::nullopt;
  const auto size = static_cast<std::size_t>(header_size_);
  return DirectFill{size, data.size() - size, prepare(header->payload())};
}

std::vector<RawFrame> RawStreamParser::feed(ByteView data, bool filled_directly) {
  std::vector<RawFrame> frames;
  if (filling_) {
    const std::size_t payload = filling_->header.payload();
    const std::size_t n = std::min(payload - filling_->filled, data.size());
    if (!filled_directly) std::memcpy(filling_->pixels.get() + filling_->filled, data.data(), n);
    filled_directly = false;  // it named only these bytes
    filling_->filled += n;
    data = data.subspan(n);
    if (filling_->filled == payload) {
      Filling done = std::move(*filling_);
      filling_.reset();
      finish_frame(frames, done.header, std::move(done.pixels), header_size_, true);
    }
  }
  // A piece that starts a capture of the confirmed shape goes straight into
  // the frame's own memory, without passing through the buffer.
  if (const auto header = starts_capture(data)) {
    const auto size = static_cast<std::size_t>(header_size_);
    prepare(header->payload());
    auto pixels = std::move(prepared_);
    if (!filled_directly) std::memcpy(pixels.get(), data.data() + size, data.size() - size);
    filling_ = Filling{*header, std::move(pixels), data.size() - size};
    return frames;
  }
  if (!data.empty()) {
    if (head_ > 0 && head_ >= buf_.size() / 2) compact();
    buf_.insert(buf_.end(), data.begin(), data.end());
  }
  while (buffered() >= 16) {
    std::optional<RawHeader> header;
    if (cut_any_ && !confirmed_) {
      header = confirm_at_second_header();
    } else {
      header = raw_header(window());
    }
    if (!header) {
      if (confirmed_ && cut_any_) {
        ++mismatches_;
        frames_since_mismatch_ = 0;
        if (mismatches_ > MAX_MISMATCHES) throw StreamFormatError("raw captures stopped lining up with their headers");
      }
      if (!resync()) break;
      continue;
    }
    const std::size_t payload = header->payload();
    int size = header_size_;
    bool confirmed = confirmed_;
    if (size == 0) {
      const ByteView buf = window();
      auto same_at = [&](std::size_t at) {
        return buf.size() >= at + 12 && std::memcmp(buf.data(), buf.data() + at, 12) == 0;
      };
      if (same_at(16 + payload)) {
        size = 16;
        confirmed = true;
      } else if (same_at(12 + payload)) {
        size = 12;
        confirmed = true;
      } else {
        const std::uint32_t fourth = le32(buf.data() + 12);
        size = fourth <= 2 ? 16 : 12;
      }
    }
    const std::size_t whole = static_cast<std::size_t>(size) + payload;
    std::size_t room = 0;
    if (buffered() < whole) {
      if (confirmed_ && cut_any_ && filling_ == std::nullopt) {
        // The size is confirmed: the rest of this capture goes straight
        // into the frame's own memory as it arrives.
        auto pixels = spare_.take(payload, room);
        const std::size_t have = buffered() - static_cast<std::size_t>(size);
        std::memcpy(pixels.get(), front() + size, have);
        filling_ = Filling{*header, std::move(pixels), have};
        drop(buffered());
      } else if (buf_.capacity() < head_ + whole) {
        // Room for the rest of this capture, so that it is appended in place.
        compact();
        buf_.reserve(whole);
      }
      break;
    }
    auto pixels = spare_.take(payload, room);
    std::memcpy(pixels.get(), front() + size, payload);
    drop(whole);
    finish_frame(frames, *header, std::move(pixels), size, confirmed);
  }
  return frames;
}

// ---- png ----

void PngStreamSplitter::drop(std::size_t n) {
  head_ += std::min(n, buffered());
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = 0;
  }
}

void PngStreamSplitter::skip(std::size_t n) {
  skip_run_ += n;
  if (skip_run_ > MAX_SKIP) throw StreamFormatError("no PNG capture found in the stream");
  drop(n);
}

void PngStreamSplitter::check_not_cut_short(std::size_t limit) {
  limit = std::min(limit, buffered());
  if (limit < scanned_ + PNG_START.size()) return;
  const std::size_t hit = find_bytes(ByteView(front(), limit), view_of(PNG_START), scanned_);
  if (hit != std::string::npos)
    undecodable_png("it is cut short: the next capture starts " + std::to_string(hit) + " bytes into it");
  // A start that the limit cuts through is found by the next search.
  scanned_ = limit - (PNG_START.size() - 1);
}

std::vector<Bytes> PngStreamSplitter::feed(ByteView data) {
  std::vector<Bytes> files;
  if (!data.empty()) {
    if (head_ > 0 && head_ >= buf_.size() / 2) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    buf_.insert(buf_.end(), data.begin(), data.end());
  }
  for (;;) {
    if (next_chunk_ == 0) {
      if (buffered() < 8) break;
      const ByteView buf(front(), buffered());
      if (std::memcmp(buf.data(), PNG_SIGNATURE.data(), 8) != 0) {
        const std::size_t hit = find_bytes(buf, view_of(PNG_SIGNATURE), 1);
        // A capture whose signature was damaged, ahead of the next whole
        // signature: skipping it would only wait for the next capture to
        // arrive damaged the same way.
        const ByteView ahead =
            hit == std::string::npos ? buf : buf.first(std::min(buf.size(), hit + DAMAGED_START_SPAN));
        if (const auto damaged = find_damaged_signature(ahead); damaged && damaged->at < hit)
          undecodable_png(damaged->reason);
        if (hit == std::string::npos) {
          // What a damaged signature and its IHDR header may begin with stays.
          if (buf.size() >= DAMAGED_START_SPAN) skip(buf.size() - (DAMAGED_START_SPAN - 1));
          break;
        }
        skip(hit);
      }
      next_chunk_ = 8;
      scanned_ = 8;
    }
    if (buffered() < next_chunk_ + 8) break;
    const std::uint8_t* chunk = front() + next_chunk_;
    // A capture: the signature, then IHDR. Once it began, a break in its
    // chunks is a broken capture, not noise.
    const bool capture = next_chunk_ > 8 && std::memcmp(front() + 12, "IHDR", 4) == 0;
    if (capture && std::memcmp(chunk, PNG_SIGNATURE.data(), PNG_SIGNATURE.size()) == 0)
      undecodable_png("it has no IEND chunk: the next capture starts where its next chunk should");
    const std::uint64_t length = be32(chunk);
    bool letters = true;
    for (int k = 4; k < 8; ++k) {
      const std::uint8_t c = chunk[k];
      letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    }
    if (length > MAX_CHUNK && letters && capture) {
      // A capture that claims a chunk far past any screen's: no later byte
      // can complete it, and skipping it byte by byte would only wait for
      // the next capture to break the same way.
      undecodable_png("its " + std::string(reinterpret_cast<const char*>(chunk + 4), 4) + " chunk claims " +
                      std::to_string(length) + " bytes");
    }
    if (length > MAX_CHUNK || !letters) {
      if (capture) {
        // A next capture that starts inside this chunk header is seen whole.
        if (buffered() < next_chunk_ + 8 + PNG_SIGNATURE.size() - 1) break;
        const std::size_t next = find_bytes(ByteView(front(), buffered()), view_of(PNG_SIGNATURE), 8);
        if (next != std::string::npos)
          undecodable_png("it is cut short: the next capture starts " + std::to_string(next) + " bytes into it");
        undecodable_png("the chunk header at byte " + std::to_string(next_chunk_) + " is damaged");
      }
      next_chunk_ = 0;
      skip(1);
      continue;
    }
    const std::size_t end = next_chunk_ + 12 + static_cast<std::size_t>(length);
    if (capture) check_not_cut_short(end);
    if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
      if (buffered() < end) break;
      files.emplace_back(front(), front() + end);
      drop(end);
      next_chunk_ = 0;
      skip_run_ = 0;
      continue;
    }
    next_chunk_ = end;
    if (buffered() < end) break;
  }
  return files;
}

// ---- gzip ----

struct GzipStreamSplitter::Member {
  z_stream z{};
  bool initialised = false;
  std::array<std::uint8_t, 12> first{};
  std::size_t first_len = 0;
  bool sized = false;
  std::shared_ptr<std::uint8_t[]> out;
  std::size_t capacity = 0;
  std::size_t written = 0;

  Member() {
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
      throw StreamFormatError("a compressed capture is corrupt (no inflater)");
    initialised = true;
  }
  ~Member() {
    if (initialised) inflateEnd(&z);
  }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;
};

GzipStreamSplitter::GzipStreamSplitter() = default;
GzipStreamSplitter::~GzipStreamSplitter() = default;

void GzipStreamSplitter::append_first(const std::uint8_t* bytes, std::size_t n) {
  Member& m = *member_;
  std::memcpy(m.first.data() + m.first_len, bytes, n);
  m.first_len += n;
}

std::size_t GzipStreamSplitter::inflate_some(ByteView data, bool& done) {
  Member& m = *member_;
  done = false;
  m.z.next_in = const_cast<Bytef*>(data.data());
  m.z.avail_in = static_cast<uInt>(data.size());
  auto fail = [&](int rc) {
    const std::string detail = m.z.msg ? m.z.msg : ("zlib error " + std::to_string(rc));
    throw StreamFormatError("a compressed capture is corrupt (" + detail + ")");
  };
  for (;;) {
    if (!m.sized) {
      // The first 12 content bytes come first: they tell the buffer's size.
      m.z.next_out = m.first.data() + m.first_len;
      m.z.avail_out = static_cast<uInt>(m.first.size() - m.first_len);
      const uInt before = m.z.avail_out;
      const int rc = inflate(&m.z, Z_NO_FLUSH);
      m.first_len += before - m.z.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) fail(rc);
      if (m.first_len == m.first.size() || rc == Z_STREAM_END) {
        std::size_t size = m.first_len;
        if (m.first_len == m.first.size()) {
          if (const auto h = raw_header(view_of(m.first))) size = std::max(size, 16 + h->payload());
        }
        m.out = spare_.take(size, m.capacity);
        std::memcpy(m.out.get(), m.first.data(), m.first_len);
        m.written = m.first_len;
        m.sized = true;
      }
      if (rc == Z_STREAM_END) {
        done = true;
        break;
      }
      if (!m.sized) break;  // needs more input
      continue;
    }
    if (m.written == m.capacity) {
      if (m.capacity >= MAX_OUTPUT) {
        // One more byte would already be too much: look for it.
        std::uint8_t probe = 0;
        m.z.next_out = &probe;
        m.z.avail_out = 1;
        const int rc = inflate(&m.z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) fail(rc);
        if (m.z.avail_out == 0) throw StreamFormatError("a compressed capture is larger than any screen");
        if (rc == Z_STREAM_END) {
          done = true;
          break;
        }
        if (m.z.avail_in == 0) break;
        continue;
      }
      const std::size_t grown = std::min(MAX_OUTPUT, std::max<std::size_t>(m.capacity * 2, 4096));
      auto bigger = uninitialised(grown);
      std::memcpy(bigger.get(), m.out.get(), m.written);
      m.out = std::move(bigger);
      m.capacity = grown;
    }
    const std::size_t room = std::min<std::size_t>(m.capacity - m.written, 1u << 30);
    m.z.next_out = m.out.get() + m.written;
    m.z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&m.z, Z_NO_FLUSH);
    m.written += room - m.z.avail_out;
    if (rc == Z_STREAM_END) {
      done = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) fail(rc);
    if (m.z.avail_in == 0 && m.z.avail_out > 0) break;  // needs more input
    if (rc == Z_BUF_ERROR && m.z.avail_out > 0) break;
  }
  return data.size() - m.z.avail_in;
}

SharedBytes GzipStreamSplitter::finish_member() {
  Member& m = *member_;
  SharedBytes item;
  if (m.written > 0) {
    spare_.keep(m.out, m.capacity);
    item = SharedBytes(std::shared_ptr<const std::uint8_t[]>(std::move(m.out)), m.written);
  }
  member_.reset();
  return item;
}

std::vector<SharedBytes> GzipStreamSplitter::feed(ByteView piece) {
  std::vector<SharedBytes> items;
  Bytes joined;
  ByteView data = piece;
  if (!held_.empty()) {
    joined = std::move(held_);
    held_.clear();
    joined.insert(joined.end(), piece.begin(), piece.end());
    data = ByteView(joined);
  }
  while (!data.empty()) {
    if (!member_) {
      if (data.size() < 3) {
        held_.assign(data.begin(), data.end());
        break;
      }
      if (std::memcmp(data.data(), GZIP_MAGIC.data(), 3) != 0) {
        const std::size_t hit = find_bytes(data, view_of(GZIP_MAGIC), 1);
        if (hit == std::string::npos) {
          held_.assign(data.end() - 2, data.end());
          break;
        }
        data = data.subspan(hit);
      }
      member_ = std::make_unique<Member>();
    }
    bool done = false;
    const std::size_t used = inflate_some(data, done);
    data = data.subspan(used);
    if (!done) break;
    items.push_back(finish_member());
  }
  return items;
}

// ---- decoder ----

const char* stream_kind_name(StreamKind kind) {
  switch (kind) {
    case StreamKind::Gzip:
      return "compressed raw";
    case StreamKind::Png:
      return "PNG";
    case StreamKind::Raw:
      return "raw";
  }
  return "raw";
}

ScreencapStreamDecoder::ScreencapStreamDecoder() = default;
ScreencapStreamDecoder::~ScreencapStreamDecoder() = default;

std::optional<Frame> ScreencapStreamDecoder::frame_path(ByteView data, bool filled_directly) {
  const ByteView rest = data;
  if (!kind_) {
    sniff_.insert(sniff_.end(), data.begin(), data.end());
    if (sniff_.size() < 16) return std::nullopt;
    const ByteView buf(sniff_);
    std::size_t start = std::string::npos;
    StreamKind kind = StreamKind::Raw;
    const std::size_t gz = find_bytes(buf, view_of(GZIP_MAGIC));
    const std::size_t png = find_bytes(buf, view_of(PNG_SIGNATURE));
    if (gz != std::string::npos) {
      start = gz;
      kind = StreamKind::Gzip;
    }
    if (png != std::string::npos && png < start) {
      start = png;
      kind = StreamKind::Png;
    }
    // PNG captures whose signature was damaged are PNG captures all the
    // same: their splitter says what is wrong with them.
    const ByteView ahead =
        start == std::string::npos ? buf : buf.first(std::min(buf.size(), start + DAMAGED_START_SPAN));
    if (const auto damaged = find_damaged_signature(ahead); damaged && damaged->at < start) {
      start = damaged->at;
      kind = StreamKind::Png;
    }
    const std::size_t raw = find_raw_header(buf, 0, start == std::string::npos ? std::string::npos : start);
    if (raw != std::string::npos && raw < start) {
      start = raw;
      kind = StreamKind::Raw;
    }
    if (start == std::string::npos) {
      if (sniff_.size() > SNIFF_LIMIT) throw StreamFormatError("the device did not send screen captures");
      return std::nullopt;
    }
    if (sniff_.size() - start < 16) return std::nullopt;
    kind_ = kind;
    switch (kind) {
      case StreamKind::Gzip:
        gzip_ = std::make_unique<GzipStreamSplitter>();
        break;
      case StreamKind::Png:
        png_ = std::make_unique<PngStreamSplitter>();
        break;
      case StreamKind::Raw:
        raw_ = std::make_unique<RawStreamParser>();
        break;
    }
    Bytes sniffed = std::move(sniff_);
    sniff_.clear();
    sniff_.shrink_to_fit();
    // The sniffed bytes go to the splitter now; this piece is among them.
    return split(ByteView(sniffed).subspan(start), false);
  }
  return split(rest, filled_directly);
}

std::optional<Frame> ScreencapStreamDecoder::split(ByteView data, bool filled_directly) {
  if (gzip_) {
    std::vector<SharedBytes> items = gzip_->feed(data);
    const SharedBytes* newest = nullptr;
    for (const auto& item : items) {
      if (item.empty()) {
        ++empty_frames_;
        continue;
      }
      newest = &item;
      empty_frames_ = 0;
    }
    if (!newest) return std::nullopt;
    return Frame(raw_frame_from_block(*newest));
  }
  if (png_) {
    std::vector<Bytes> files = png_->feed(data);
    if (files.empty()) return std::nullopt;
    empty_frames_ = 0;
    return Frame(PngFrame{std::move(files.back())});
  }
  std::vector<RawFrame> frames = raw_->feed(data, filled_directly);
  if (frames.empty()) return std::nullopt;
  empty_frames_ = 0;
  return Frame(std::move(frames.back()));
}

void ScreencapStreamDecoder::add_error_text(ByteView data) {
  if (error_chars_ >= MAX_ERROR_CHARS) return;
  error_chars_ += append_utf8_replacing(*device_error_, data, MAX_ERROR_CHARS - error_chars_);
}

std::optional<Frame> ScreencapStreamDecoder::feed(ByteView data) {
  if (device_error_) {
    add_error_text(data);
    return std::nullopt;
  }
  const ByteView marker = marker_view();
  // Pixel bytes that a raw frame needs are copied into it while the piece is
  // searched, in one pass; they count as parsed only when no marker is found.
  std::optional<RawStreamParser::DirectFill> direct;
  if (raw_) direct = raw_->direct_fill(data);
  std::size_t at = direct ? copy_finding_marker(data, direct->from, direct->length, direct->to) : find_marker(data);
  std::size_t after = std::string::npos;  // where the text after the marker starts in this piece
  if (at != std::string::npos) {
    after = at + marker.size();
  } else if (!tail_.empty()) {
    Bytes joined = tail_;
    joined.insert(joined.end(), data.begin(),
                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), marker.size() - 1)));
    const std::size_t hit = find_marker(ByteView(joined));
    if (hit != std::string::npos) {
      at = 0;  // the marker began in the previous piece
      after = hit + marker.size() - tail_.size();
    }
  }
  // This piece's last bytes, for a marker split across it and the next one.
  const std::size_t keep = marker.size() - 1;
  if (data.size() >= keep) {
    tail_.assign(data.end() - static_cast<std::ptrdiff_t>(keep), data.end());
  } else {
    tail_.insert(tail_.end(), data.begin(), data.end());
    if (tail_.size() > keep) tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
  }
  if (after == std::string::npos) return frame_path(data, direct.has_value());
  std::optional<Frame> result;
  if (at > 0) result = frame_path(data.first(at));
  device_error_ = std::string();
  add_error_text(data.subspan(after));
  return result;
}

}  // namespace velmora::gui::screencap
