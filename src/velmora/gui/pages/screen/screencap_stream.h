#pragma once
// The screencap frame stream as the capture worker reads it: the standard
// output of one `adb exec-out` capture loop, split into frames. Plain byte
// handling, without Qt and without I/O of its own: the worker hands every
// piece it read to one ScreencapStreamDecoder and shows what comes back.
//
// The stream: optional leading noise (shell text), then captures of one kind
// back to back, each written whole by one `screencap` run on the device:
//   gzip  one gzip member per capture (a raw capture through `gzip -1`);
//         a failed capture still sends a member, with empty content;
//   png   one PNG file per capture (`screencap -p`);
//   raw   one raw capture per capture: a 12- or 16-byte header (width,
//         height, pixel format and, from Android 10, a colour space; each an
//         unsigned 32-bit little-endian word), then the pixels, row by row.
// When the device loop gives up it prints ERROR_MARKER, a blank and the
// error text of one more `screencap` run, and ends.
//
// Threads: nothing here is shared; one decoder belongs to one worker.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The pixel loops have AVX2 forms, chosen at run time, where the compiler
// can build them for an x86 processor.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VELMORA_SCREENCAP_AVX2 1
#else
#define VELMORA_SCREENCAP_AVX2 0
#endif

namespace velmora::gui::screencap {

namespace detail {
// Whether the pixel loops run their AVX2 forms: the processor has AVX2 and
// set_avx2_allowed has not turned them off (tests do, to run the SSE2 and
// plain forms on the same machine).
bool avx2_in_use();
void set_avx2_allowed(bool allowed);
}  // namespace detail

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Largest width or height accepted.
inline constexpr std::uint32_t MAX_EDGE = 8192;
// Bytes per pixel of an accepted pixel format code (Android's formats:
// 1 RGBA_8888, 2 RGBX_8888, 3 RGB_888, 4 RGB_565, 5 BGRA_8888); 0 for any
// other code.
constexpr int raw_bytes_per_pixel(std::uint32_t code) {
  constexpr std::array<int, 6> table{0, 4, 4, 3, 2, 4};
  return code < table.size() ? table[code] : 0;
}
inline constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The gzip magic and the deflate method.
inline constexpr std::array<std::uint8_t, 3> GZIP_MAGIC{0x1f, 0x8b, 0x08};
// Start of the device loop's error line (the capture loop prints it).
inline constexpr std::string_view ERROR_MARKER = "VELMORA-SCREENCAP-ERROR:";

inline constexpr std::size_t SNIFF_LIMIT = 1048576;
inline constexpr std::size_t MAX_SKIP = 1048576;
inline constexpr int MAX_MISMATCHES = 3;
inline constexpr std::uint64_t MAX_CHUNK = 268435456;
inline constexpr std::size_t MAX_OUTPUT = std::size_t{8192} * 8192 * 4 + 16;
// Longest device error text kept, in characters.
inline constexpr std::size_t MAX_ERROR_CHARS = 2000;

// What was wrong with the stream; the decoder is finished once it raised.
class StreamFormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Bytes that several owners share read-only: a gzip member's content, or
// the raw parser's copy of one frame.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::shared_ptr<const std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  ByteView view() const { return {data_.get(), size_}; }
  // Whether `other` holds the same memory (not only equal bytes).
  bool shares(const SharedBytes& other) const { return data_ && data_ == other.data_; }

 private:
  std::shared_ptr<const std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// The memory of the last frame, taken again for the next one once nobody
// else holds it (fresh buffers of several megabytes cost page faults).
struct SpareBuffer {
  std::shared_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  // At least n bytes: the spare when it is free and large enough, else new
  // (uninitialised) memory; `size` then tells how much it holds.
  std::shared_ptr<std::uint8_t[]> take(std::size_t n, std::size_t& size_out);
  void keep(const std::shared_ptr<std::uint8_t[]>& buffer, std::size_t n) {
    data = buffer;
    size = n;
  }
};

struct RawHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_format = 0;
  std::size_t payload() const {
    return std::size_t{width} * height * static_cast<std::size_t>(raw_bytes_per_pixel(pixel_format));
  }
  bool operator==(const RawHeader&) const = default;
};

// One raw capture. `pixels` is exactly width x height x bytes per pixel
// long; it points into `storage`, which keeps it alive (the parser's own
// copy, or the whole gzip member the frame came from).
struct RawFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pixel_format = 0;
  SharedBytes storage;
  ByteView pixels;
};

// One whole PNG file.
struct PngFrame {
  Bytes data;
};

using Frame = std::variant<RawFrame, PngFrame>;

// A plausible raw header at `offset`: at least 12 bytes there, width and
// height from 1 to MAX_EDGE and a known pixel format (the colour-space word
// is not looked at).
std::optional<RawHeader> raw_header(ByteView buf, std::size_t offset = 0);
// One complete raw capture (a gzip member's content) as a frame whose
// pixels are a view of the block.
RawFrame raw_frame_from_block(const SharedBytes& block);
// (width, height) from a PNG file's IHDR chunk, or nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(ByteView data);

// Raw captures back to back, with noise skipped.
class RawStreamParser {
 public:
  // Where bytes of the next piece can land at once: data[from, from +
  // length) belongs to the pixels of the frame being filled, or of a capture
  // that the piece starts once the header size is confirmed, and goes to
  // `to`. The decoder copies them there in the same pass that searches the
  // piece for the error marker.
  struct DirectFill {
    std::size_t from = 0;
    std::size_t length = 0;
    std::uint8_t* to = nullptr;
  };
  std::optional<DirectFill> direct_fill(ByteView data);
  // The frames `data` completes. With `filled_directly`, the bytes that
  // direct_fill(data) named are already in place and are not copied again.
  std::vector<RawFrame> feed(ByteView data, bool filled_directly = false);
  // The header size once known (12 or 16), else 0; and whether confirmed.
  int header_size() const { return header_size_; }
  bool header_confirmed() const { return confirmed_; }
  int mismatches() const { return mismatches_; }

 private:
  std::size_t buffered() const { return buf_.size() - head_; }
  const std::uint8_t* front() const { return buf_.data() + head_; }
  ByteView window() const { return {front(), buffered()}; }
  void drop(std::size_t n);
  void put_back(const std::array<std::uint8_t, 4>& bytes);
  void compact();
  std::optional<RawHeader> starts_capture(ByteView data) const;
  // Memory for a capture's pixels, kept in prepared_ until a piece takes it.
  std::uint8_t* prepare(std::size_t payload);
  std::optional<RawHeader> confirm_at_second_header();
  // False when it needs more data.
  bool resync();

  void finish_frame(std::vector<RawFrame>& frames, const RawHeader& header, std::shared_ptr<std::uint8_t[]> pixels,
                    int size, bool confirmed);

  Bytes buf_;
  std::size_t head_ = 0;
  SpareBuffer spare_;
  // A frame whose header size is confirmed is copied straight from the
  // pieces into its own memory, once.
  struct Filling {
    RawHeader header;
    std::shared_ptr<std::uint8_t[]> pixels;
    std::size_t filled = 0;
  };
  std::optional<Filling> filling_;
  // The memory direct_fill took for a capture that a piece starts.
  std::shared_ptr<std::uint8_t[]> prepared_;
  std::size_t prepared_size_ = 0;
  int header_size_ = 0;
  bool confirmed_ = false;
  bool cut_any_ = false;
  RawHeader last_shape_;
  std::array<std::uint8_t, 4> last_tail_{};
  std::size_t skip_run_ = 0;
  int mismatches_ = 0;
  int frames_since_mismatch_ = 0;
};

// Whole PNG files back to back, with noise skipped. A capture that cannot
// be a whole PNG file fails the stream at once, with the reason: its
// signature is damaged (a flipped bit, or line ends converted by a
// text-mode transfer), it has no IEND chunk, or it is cut short (the next
// capture starts inside it). Only bytes that hold no capture at all count
// towards MAX_SKIP.
class PngStreamSplitter {
 public:
  std::vector<Bytes> feed(ByteView data);

 private:
  std::size_t buffered() const { return buf_.size() - head_; }
  const std::uint8_t* front() const { return buf_.data() + head_; }
  void drop(std::size_t n);
  void skip(std::size_t n);
  // Inside a capture: StreamFormatError when another capture starts in its
  // bytes before `limit` (it was cut short).
  void check_not_cut_short(std::size_t limit);

  Bytes buf_;
  std::size_t head_ = 0;
  std::size_t next_chunk_ = 0;  // inside the current PNG; 0 = not inside one
  std::size_t scanned_ = 0;     // inside it: bytes already searched for the next capture's start
  std::size_t skip_run_ = 0;
};

// Gzip members back to back: each member's content, inflated straight into
// one buffer sized from its raw header.
class GzipStreamSplitter {
 public:
  GzipStreamSplitter();
  ~GzipStreamSplitter();
  GzipStreamSplitter(const GzipStreamSplitter&) = delete;
  GzipStreamSplitter& operator=(const GzipStreamSplitter&) = delete;

  std::vector<SharedBytes> feed(ByteView data);

 private:
  struct Member;
  // Consumes the member's bytes from `data`; the number used. Sets `done`
  // when the member ended.
  std::size_t inflate_some(ByteView data, bool& done);
  void append_first(const std::uint8_t* bytes, std::size_t n);
  SharedBytes finish_member();

  std::vector<std::uint8_t> held_;
  std::unique_ptr<Member> member_;
  SpareBuffer spare_;
};

// The kind of captures a stream holds: gzip members, PNG files or raw
// captures.
enum class StreamKind { Gzip, Png, Raw };

// "compressed raw", "PNG" or "raw": the kind's name in the log.
const char* stream_kind_name(StreamKind kind);

// The whole stream: recognises the kind, splits it, skips noise and gives
// the newest complete frame of each piece.
class ScreencapStreamDecoder {
 public:
  ScreencapStreamDecoder();
  ~ScreencapStreamDecoder();
  ScreencapStreamDecoder(const ScreencapStreamDecoder&) = delete;
  ScreencapStreamDecoder& operator=(const ScreencapStreamDecoder&) = delete;

  // The newest frame this piece completed, or nothing. StreamFormatError
  // when the stream cannot be read.
  std::optional<Frame> feed(ByteView data);

  // Nothing until recognised.
  std::optional<StreamKind> kind() const { return kind_; }
  // The device loop's error text (UTF-8) once its marker was seen.
  const std::optional<std::string>& device_error() const { return device_error_; }
  // Empty captures since the last non-empty one (gzip).
  int empty_frames() const { return empty_frames_; }

 private:
  std::optional<Frame> frame_path(ByteView data, bool filled_directly = false);
  std::optional<Frame> split(ByteView data, bool filled_directly);
  void add_error_text(ByteView data);

  std::optional<StreamKind> kind_;
  std::optional<std::string> device_error_;
  std::size_t error_chars_ = 0;
  int empty_frames_ = 0;
  Bytes sniff_;
  std::unique_ptr<GzipStreamSplitter> gzip_;
  std::unique_ptr<PngStreamSplitter> png_;
  std::unique_ptr<RawStreamParser> raw_;
  Bytes tail_;
};

}  // namespace velmora::gui::screencap
