// The screencap stream decoder over streams built here with zlib (no widget,
// no device), then the screencap view on Debian's adb and the simulated head
// unit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>
#include <mutex>

#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/screen_checks.h"
#include "velmora/config.h"
#include "velmora/core/capture_options.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/screen/screencap_stream.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/pages/tab_page.h"

namespace velmora::gui::screencap {

// Runs `body` with the AVX2 forms of the pixel loops allowed (they run where
// the processor has AVX2) and then with them off, so the SSE2 forms and the
// plain tails are checked on the same machine.
template <typename Body>
void on_every_pixel_path(Body body) {
  for (const bool avx2 : {true, false}) {
    SCOPED_TRACE(avx2 ? "AVX2 allowed" : "AVX2 off");
    screencap::detail::set_avx2_allowed(avx2);
    body();
  }
  screencap::detail::set_avx2_allowed(true);
}

namespace {

// ---- stream builders ----

void put_le32(Bytes& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

void put_be32(Bytes& out, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A raw capture whose pixel bytes are `fill`, `fill + 1`, ... (mod 256,
// never a value that could start a plausible header when `fill` >= 0x40).
Bytes raw_capture(std::uint32_t w, std::uint32_t h, std::uint32_t fmt, int header, std::uint8_t fill,
                  std::uint32_t colour_space = 0) {
  Bytes out;
  put_le32(out, w);
  put_le32(out, h);
  put_le32(out, fmt);
  if (header == 16) put_le32(out, colour_space);
  const std::size_t n = std::size_t{w} * h * static_cast<std::size_t>(raw_bytes_per_pixel(fmt));
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(0x40 + (fill + i) % 0xb0));
  return out;
}

Bytes gzip(const Bytes& content, int level = 1) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A w x h RGB PNG of one colour; `stored` keeps the image data
// uncompressed, so that pixel bytes appear in it as they are.
Bytes png_rows(std::uint32_t w, std::uint32_t h, const Bytes& row, bool stored) {
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  Bytes ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  Bytes rows;
  for (std::uint32_t y = 0; y < h; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  Bytes z(compressBound(static_cast<uLong>(rows.size())));
  uLongf zlen = z.size();
  EXPECT_EQ(compress2(z.data(), &zlen, rows.data(), static_cast<uLong>(rows.size()), stored ? 0 : 6), Z_OK);
  z.resize(zlen);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

Bytes png(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> rgb, bool stored = false) {
  Bytes row;
  for (std::uint32_t x = 0; x < w; ++x) row.insert(row.end(), rgb.begin(), rgb.end());
  return png_rows(w, h, row, stored);
}

// A file made as libpng's crash-test files are (huge_IDAT.png and the
// like): a PNG signature and a valid 1x1 IHDR, then a `type` chunk whose
// length field says 0x3FFFFFFF, and a few bytes that are all there is of it.
Bytes png_claiming_huge_chunk(const char* type, std::size_t filler = 16) {
  Bytes out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
  Bytes ihdr;
  put_be32(ihdr, 1);
  put_be32(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  put_be32(out, 0x3FFFFFFF);
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), filler, 0x5a);
  return out;
}

Bytes marker() { return text(std::string(ERROR_MARKER)); }

// ---- what a feed gave ----

std::string hex4(ByteView v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < std::min<std::size_t>(4, v.size()); ++i) {
    s += digits[v[i] >> 4];
    s += digits[v[i] & 15];
  }
  return s;
}

// "raw WxH/F first-four-pixel-bytes last-four" or "png WxH"; "" for none.
std::string describe(const std::optional<Frame>& frame) {
  if (!frame) return "";
  if (const auto* raw = std::get_if<RawFrame>(&*frame)) {
    return "raw " + std::to_string(raw->width) + "x" + std::to_string(raw->height) + "/" +
           std::to_string(raw->pixel_format) + " " + hex4(raw->pixels) + " " +
           hex4(raw->pixels.subspan(raw->pixels.size() - 4));
  }
  const auto& p = std::get<PngFrame>(*frame);
  const auto size = png_size(p.data);
  return size ? "png " + std::to_string(size->first) + "x" + std::to_string(size->second) + " " +
                    std::to_string(p.data.size())
              : "png ?";
}

std::string png_desc(const Bytes& file) { return describe(Frame(PngFrame{file})); }

// How a raw capture built by raw_capture describes itself as a frame.
std::string raw_desc(const Bytes& capture, int header) {
  const auto h = raw_header(capture);
  const ByteView pixels = ByteView(capture).subspan(static_cast<std::size_t>(header));
  return "raw " + std::to_string(h->width) + "x" + std::to_string(h->height) + "/" + std::to_string(h->pixel_format) +
         " " + hex4(pixels) + " " + hex4(pixels.subspan(pixels.size() - 4));
}

struct Fed {
  std::vector<std::string> frames;  // one per piece
  std::vector<int> empties;         // empty_frames after each piece
  std::optional<StreamKind> kind;
  std::optional<std::string> device_error;
  std::string raised;  // the StreamFormatError's message
};

Fed feed_all(const std::vector<Bytes>& pieces) {
  ScreencapStreamDecoder decoder;
  Fed fed;
  try {
    for (const auto& piece : pieces) {
      fed.frames.push_back(describe(decoder.feed(piece)));
      fed.empties.push_back(decoder.empty_frames());
    }
  } catch (const StreamFormatError& e) {
    fed.raised = e.what();
  }
  fed.kind = decoder.kind();
  fed.device_error = decoder.device_error();
  return fed;
}

TEST(ScreencapStream, ConstantsAreThoseOfTheCaptureLoop) {
  EXPECT_EQ(std::string(ERROR_MARKER), capture::SCREENCAP_ERROR_MARKER.toStdString());
  EXPECT_EQ(std::string(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end()), capture::PNG_SIGNATURE.toStdString());
}

TEST(ScreencapStream, RawHeaderAcceptsOnlyPlausibleHeaders) {
  struct Case {
    std::uint32_t w, h, fmt;
    bool plausible;
  };
  for (const Case& c :
       {Case{1, 1, 1, true}, Case{8192, 8192, 5, true}, Case{8193, 10, 1, false}, Case{10, 8193, 1, false},
        Case{0, 10, 1, false}, Case{10, 10, 6, false}, Case{10, 10, 0, false}, Case{1080, 2400, 4, true}}) {
    Bytes b;
    put_le32(b, c.w);
    put_le32(b, c.h);
    put_le32(b, c.fmt);
    EXPECT_EQ(raw_header(b).has_value(), c.plausible) << c.w << "x" << c.h << "/" << c.fmt;
    const Bytes shifted = cat({text("ab"), b});
    EXPECT_EQ(raw_header(shifted, 2).has_value(), c.plausible);
  }
  Bytes short_header;
  put_le32(short_header, 4);
  put_le32(short_header, 4);
  EXPECT_FALSE(raw_header(short_header));
}

TEST(ScreencapStream, PngSizeReadsTheIhdrChunk) {
  const Bytes file = png(7, 3, {1, 2, 3});
  EXPECT_EQ(png_size(file), std::make_pair(std::uint32_t{7}, std::uint32_t{3}));
  EXPECT_FALSE(png_size(ByteView(file).first(23)));
  Bytes not_ihdr = file;
  not_ihdr[12] = 'X';
  EXPECT_FALSE(png_size(not_ihdr));
  EXPECT_FALSE(png_size(text("not a png file at all, long enough")));
}

TEST(ScreencapStream, GzipFramePixelsAreAViewOfTheMemberBuffer) {
  const Bytes capture = raw_capture(5, 3, 1, 16, 0x41);
  GzipStreamSplitter splitter;
  const auto items = splitter.feed(gzip(capture));
  ASSERT_EQ(items.size(), 1u);
  const RawFrame frame = raw_frame_from_block(items[0]);
  EXPECT_TRUE(frame.storage.shares(items[0]));
  EXPECT_EQ(frame.pixels.data(), items[0].data() + 16);
  EXPECT_EQ(frame.pixels.size(), 5u * 3 * 4);
  EXPECT_TRUE(std::equal(frame.pixels.begin(), frame.pixels.end(), capture.begin() + 16));
}

// A frame's memory is taken again for a later frame only once nobody holds
// the frame: a frame still held keeps its bytes while later ones are
// decoded; a released one's memory is reused, so a stream of captures does
// not cost fresh pages for every frame.
TEST(ScreencapStream, AFramesMemoryIsReusedOnlyOnceReleased) {
  std::vector<Bytes> captures;
  for (int i = 0; i < 4; ++i) captures.push_back(raw_capture(64, 4, 1, 16, static_cast<std::uint8_t>(0x41 + 9 * i)));
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "gzip" : "raw");
    ScreencapStreamDecoder decoder;
    // Raw captures arrive in pieces (the header alone, then pixels), so that
    // their pixels go straight into their frames; members arrive whole.
    auto next = [&](std::size_t i) {
      std::optional<Frame> frame;
      if (compressed) {
        frame = decoder.feed(gzip(captures[i]));
      } else {
        const ByteView c(captures[i]);
        for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 16}, {16, 300}, {300, c.size()}}) {
          auto given = decoder.feed(c.subspan(from, to - from));
          if (given) frame = std::move(given);
        }
      }
      EXPECT_TRUE(frame.has_value());
      return frame ? std::get<RawFrame>(std::move(*frame)) : RawFrame{};
    };
    auto exact = [&](const RawFrame& f, std::size_t i) {
      return f.pixels.size() == captures[i].size() - 16 &&
             std::equal(f.pixels.begin(), f.pixels.end(), captures[i].begin() + 16);
    };
    std::optional<RawFrame> f0 = next(0);
    const std::uint8_t* first_memory = f0->storage.data();
    f0.reset();
    std::optional<RawFrame> f1 = next(1);
    EXPECT_EQ(f1->storage.data(), first_memory) << "a released frame's memory is reused";
    std::optional<RawFrame> f2 = next(2);
    EXPECT_NE(f2->storage.data(), f1->storage.data()) << "a held frame's memory is not";
    EXPECT_TRUE(exact(*f1, 1));
    EXPECT_TRUE(exact(*f2, 2));
    const std::uint8_t* third_memory = f2->storage.data();
    f1.reset();
    f2.reset();
    const RawFrame f3 = next(3);
    EXPECT_EQ(f3.storage.data(), third_memory);
    EXPECT_TRUE(exact(f3, 3));
  }
}

// ---- the table ----

struct StreamCase {
  const char* name;
  std::function<std::vector<Bytes>()> pieces;
  std::function<std::vector<std::string>()> frames;  // expected per piece
  std::vector<int> empties;                          // expected per piece; empty: not checked
  std::optional<StreamKind> kind;
  std::string raised;
  std::optional<std::string> device_error = std::nullopt;
};

const Bytes& big_garbage() {
  static const Bytes g(1048576 + 64, 0xee);
  return g;
}

std::vector<StreamCase> stream_cases() {
  const Bytes a16 = raw_capture(4, 2, 1, 16, 0x41);
  const Bytes b16 = raw_capture(4, 2, 1, 16, 0x52);
  const Bytes c16 = raw_capture(4, 2, 1, 16, 0x63);
  std::vector<StreamCase> cases;
  cases.push_back({"shell text before a gzip member is dropped",
                   [=] {
                     return std::vector<Bytes>{cat({text("sh: warning: something\n"), gzip(a16)})};
                   },
                   [=] { return std::vector<std::string>{raw_desc(a16, 16)}; },
                   {0},
                   StreamKind::Gzip,
                   ""});
  cases.push_back({"three PNGs in one piece give only the third",
                   [] {
                     return std::vector<Bytes>{cat({png(1, 1, {9, 9, 9}), png(2, 1, {9, 9, 9}), png(3, 1, {9, 9, 9})})};
                   },
                   [] {
                     return std::vector<std::string>{png_desc(png(3, 1, {9, 9, 9}))};
                   },
                   {0},
                   StreamKind::Png,
                   ""});
  cases.push_back({"empty gzip members count 1, 2, then 0",
                   [=] {
                     return std::vector<Bytes>{gzip({}), gzip({}), gzip(b16)};
                   },
                   [=] {
                     return std::vector<std::string>{"", "", raw_desc(b16, 16)};
                   },
                   {1, 2, 0},
                   StreamKind::Gzip,
                   ""});
  cases.push_back({"an empty member after a frame in one piece still counts",
                   [=] {
                     return std::vector<Bytes>{cat({gzip(a16), gzip({})})};
                   },
                   [=] { return std::vector<std::string>{raw_desc(a16, 16)}; },
                   {1},
                   StreamKind::Gzip,
                   ""});
  {
    // 16-byte headers whose colour space reads 7: guessed 12, put right at
    // the second header; the first frame is shifted by four bytes.
    const Bytes x = raw_capture(4, 2, 1, 16, 0x41, 7);
    const Bytes y = raw_capture(4, 2, 1, 16, 0x52, 7);
    const Bytes z = raw_capture(4, 2, 1, 16, 0x63, 7);
    cases.push_back({"16-byte headers guessed as 12 are corrected at the second header",
                     [=] {
                       return std::vector<Bytes>{x, y, z};
                     },
                     [=] {
                       // Shifted: the colour-space word first, four pixel bytes left over.
                       Bytes shifted(x.begin() + 12, x.end() - 4);
                       return std::vector<std::string>{
                           "raw 4x2/1 " + hex4(shifted) + " " + hex4(ByteView(shifted).subspan(shifted.size() - 4)),
                           raw_desc(y, 16), raw_desc(z, 16)};
                     },
                     {},
                     StreamKind::Raw,
                     ""});
  }
  {
    // 12-byte headers whose first pixels read 0 as a fourth word, the first
    // piece one capture and four bytes: guessed 16, the four bytes put back
    // at the second header; the first frame is shifted by four bytes.
    auto with_one = [](std::uint8_t fill) {
      Bytes c = raw_capture(4, 2, 1, 12, fill);
      c[12] = c[13] = c[14] = c[15] = 0;
      return c;
    };
    const Bytes x = with_one(0x41), y = with_one(0x52), z = with_one(0x63);
    cases.push_back(
        {"12-byte headers guessed as 16 are corrected at the second header",
         [=] {
           return std::vector<Bytes>{cat({x, Bytes(y.begin(), y.begin() + 4)}), Bytes(y.begin() + 4, y.end()), z};
         },
         [=] {
           return std::vector<std::string>{"raw 4x2/1 " + hex4(ByteView(x).subspan(16)) + " " + hex4(y),
                                           raw_desc(y, 12), raw_desc(z, 12)};
         },
         {},
         StreamKind::Raw,
         ""});
  }
  cases.push_back({"noise before the next header costs one mismatch, and frames go on",
                   [=] {
                     return std::vector<Bytes>{a16, b16, cat({text("noise!"), c16})};
                   },
                   [=] {
                     return std::vector<std::string>{raw_desc(a16, 16), raw_desc(b16, 16), raw_desc(c16, 16)};
                   },
                   {},
                   StreamKind::Raw,
                   ""});
  cases.push_back(
      {"a fourth mismatch without three good frames between fails",
       [=] {
         return std::vector<Bytes>{
             a16, b16, cat({text("xx"), c16}), cat({text("xx"), a16}), cat({text("xx"), b16}), cat({text("xx"), c16})};
       },
       [=] {
         return std::vector<std::string>{raw_desc(a16, 16), raw_desc(b16, 16), raw_desc(c16, 16), raw_desc(a16, 16),
                                         raw_desc(b16, 16)};
       },
       {},
       StreamKind::Raw,
       "raw captures stopped lining up with their headers"});
  cases.push_back({"three good frames after a mismatch forgive it",
                   [=] {
                     return std::vector<Bytes>{a16,
                                               b16,
                                               cat({text("xx"), c16}),
                                               cat({text("xx"), a16}),
                                               cat({text("xx"), b16, c16, a16, b16}),
                                               cat({text("xx"), c16}),
                                               cat({text("xx"), a16})};
                   },
                   [=] {
                     return std::vector<std::string>{raw_desc(a16, 16), raw_desc(b16, 16), raw_desc(c16, 16),
                                                     raw_desc(a16, 16), raw_desc(b16, 16), raw_desc(c16, 16),
                                                     raw_desc(a16, 16)};
                   },
                   {},
                   StreamKind::Raw,
                   ""});
  {
    const Bytes turned = raw_capture(2, 4, 1, 16, 0x74);
    cases.push_back({"a turned screen's swapped headers are found after noise",
                     [=] {
                       return std::vector<Bytes>{a16, b16, cat({text("zz"), turned})};
                     },
                     [=] {
                       return std::vector<std::string>{raw_desc(a16, 16), raw_desc(b16, 16), raw_desc(turned, 16)};
                     },
                     {},
                     StreamKind::Raw,
                     ""});
  }
  {
    // Stored image data: the pixel bytes, "IEND" among them, appear as they are.
    const Bytes file = png_rows(4, 1, text("IENDIENDIEND"), true);
    const Bytes next = png(5, 1, {1, 2, 3});
    cases.push_back({"IEND inside image data does not end a PNG",
                     [=] {
                       return std::vector<Bytes>{file, next};
                     },
                     [=] {
                       return std::vector<std::string>{png_desc(file), png_desc(next)};
                     },
                     {},
                     StreamKind::Png,
                     ""});
  }
  {
    std::string long_text(2500, 'e');
    cases.push_back({"a marker split over two pieces is found and what follows is text",
                     [=] {
                       const Bytes m = marker();
                       Bytes first = cat({gzip(a16), Bytes(m.begin(), m.begin() + 10)});
                       Bytes second = cat({Bytes(m.begin() + 10, m.end()), text(" screencap: "), text(long_text)});
                       return std::vector<Bytes>{first, second, gzip(b16)};
                     },
                     [=] {
                       return std::vector<std::string>{raw_desc(a16, 16), "", ""};
                     },
                     {},
                     StreamKind::Gzip,
                     "",
                     " screencap: " + std::string(2000 - 12, 'e')});
  }
  cases.push_back(
      {"a frame before the marker in the same piece is given",
       [=] {
         return std::vector<Bytes>{cat({gzip(a16), marker(), text(" no display\n")}), text("more \xff text")};
       },
       [=] {
         return std::vector<std::string>{raw_desc(a16, 16), ""};
       },
       {},
       StreamKind::Gzip,
       "",
       std::string(" no display\nmore \xef\xbf\xbd text")});
  cases.push_back({"1,048,577 zero bytes are no screen captures",
                   [] { return std::vector<Bytes>{Bytes(1048577, 0)}; },
                   [] { return std::vector<std::string>{}; },
                   {},
                   std::nullopt,
                   "the device did not send screen captures"});
  cases.push_back({"1,048,576 zero bytes are still waited on",
                   [] { return std::vector<Bytes>{Bytes(1048576, 0)}; },
                   [] { return std::vector<std::string>{""}; },
                   {},
                   std::nullopt,
                   ""});
  cases.push_back({"noise without a header after a raw frame ends the stream",
                   [=] {
                     return std::vector<Bytes>{a16, b16, big_garbage()};
                   },
                   [=] {
                     return std::vector<std::string>{raw_desc(a16, 16), raw_desc(b16, 16)};
                   },
                   {},
                   StreamKind::Raw,
                   "no raw screencap frame found in the stream"});
  cases.push_back({"noise without a signature after a PNG ends the stream",
                   [] {
                     return std::vector<Bytes>{png(2, 2, {1, 1, 1}), big_garbage()};
                   },
                   [] {
                     return std::vector<std::string>{png_desc(png(2, 2, {1, 1, 1}))};
                   },
                   {},
                   StreamKind::Png,
                   "no PNG capture found in the stream"});
  for (const char* type : {"IDAT", "gAMA", "bKGD"}) {
    const Bytes file = png_claiming_huge_chunk(type);
    cases.push_back(
        {"a PNG claiming a 1,073,741,823-byte chunk fails at once, not a megabyte later",
         [=] {
           return std::vector<Bytes>{file, file, file};
         },
         [] { return std::vector<std::string>{}; },
         {},
         StreamKind::Png,
         "a PNG capture could not be decoded (its " + std::string(type) + " chunk claims 1073741823 bytes)"});
  }
  {
    // Such a file's length field split from its type across two pieces.
    const Bytes file = png_claiming_huge_chunk("IDAT", 40);
    cases.push_back(
        {"a huge chunk is refused when its header completes",
         [=] {
           return std::vector<Bytes>{Bytes(file.begin(), file.begin() + 35), Bytes(file.begin() + 35, file.end())};
         },
         [] { return std::vector<std::string>{""}; },
         {},
         StreamKind::Png,
         "a PNG capture could not be decoded (its IDAT chunk claims 1073741823 bytes)"});
  }
  {
    // A signature in noise followed by no IHDR stays noise: skipped, and
    // the real PNG after it is given.
    Bytes noise(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
    put_be32(noise, 0x3FFFFFFF);
    noise.insert(noise.end(), {'I', 'D', 'A', 'T'});
    const Bytes next = png(2, 1, {4, 5, 6});
    cases.push_back({"a huge chunk right after a signature is noise, not a capture",
                     [=] {
                       return std::vector<Bytes>{cat({png(1, 1, {1, 2, 3}), noise, next})};
                     },
                     [=] { return std::vector<std::string>{png_desc(next)}; },
                     {},
                     StreamKind::Png,
                     ""});
  }
  cases.push_back({"a corrupt member",
                   [=] {
                     Bytes member = gzip(a16);
                     for (std::size_t i = 10; i < member.size() - 8; ++i) member[i] = 0xff;
                     return std::vector<Bytes>{member};
                   },
                   [] { return std::vector<std::string>{}; },
                   {},
                   StreamKind::Gzip,
                   "a compressed capture is corrupt ("});
  cases.push_back({"a member that is no raw capture",
                   [] { return std::vector<Bytes>{gzip(text("this is not a capture header"))}; },
                   [] { return std::vector<std::string>{}; },
                   {},
                   StreamKind::Gzip,
                   "the capture is not a raw screencap frame"});
  cases.push_back({"a member whose length does not match its header",
                   [=] {
                     return std::vector<Bytes>{gzip(cat({a16, text("xyz")}))};
                   },
                   [] { return std::vector<std::string>{}; },
                   {},
                   StreamKind::Gzip,
                   "a 4x2 capture of " + std::to_string(a16.size() + 3) + " bytes does not match its header"});
  return cases;
}

TEST(ScreencapStream, EdgeCases) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const Fed fed = feed_all(c.pieces());
    EXPECT_EQ(fed.frames, c.frames());
    if (!c.empties.empty()) {
      EXPECT_EQ(fed.empties, c.empties);
    }
    EXPECT_EQ(fed.kind, c.kind);
    if (c.raised.ends_with("(")) {
      EXPECT_TRUE(fed.raised.starts_with(c.raised) && fed.raised.ends_with(")") &&
                  fed.raised.size() > c.raised.size() + 1)
          << fed.raised;
    } else {
      EXPECT_EQ(fed.raised, c.raised);
    }
    if (c.device_error) {
      EXPECT_EQ(fed.device_error, c.device_error);
    }
  }
}

TEST(ScreencapStream, ContentLargerThanAnyScreenFails) {
  // A member of MAX_OUTPUT + 1 zero bytes, deflated piece by piece.
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The content starts as the largest capture's header, so the buffer is
  // made at its full size at once; one byte more than that is too many.
  Bytes zeros(1 << 20, 0);
  Bytes out;
  std::size_t left = MAX_OUTPUT + 1;
  Bytes first;
  put_le32(first, 8192);
  put_le32(first, 8192);
  put_le32(first, 1);
  std::copy(first.begin(), first.end(), zeros.begin());
  bool first_block = true;
  Bytes buf(1 << 16);
  while (true) {
    const std::size_t n = std::min(left, zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    if (first_block) {
      first_block = false;
    } else {
      std::fill(zeros.begin(), zeros.begin() + 12, 0);
    }
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.insert(out.end(), buf.begin(), buf.end() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      ASSERT_EQ(rc, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&z);
  GzipStreamSplitter splitter;
  try {
    splitter.feed(out);
    FAIL() << "no error";
  } catch (const StreamFormatError& e) {
    EXPECT_STREQ(e.what(), "a compressed capture is larger than any screen");
  }
}

// The error marker is looked for at every offset of a piece, sixteen
// offsets at a time with a byte-wise tail: each offset around those block
// edges and the piece's end finds it, and a near miss (right first and last
// byte, one byte different between them) is no marker.
TEST(ScreencapStream, TheMarkerIsFoundAtEveryOffsetOfAPiece) {
  const Bytes first = gzip(raw_capture(4, 2, 1, 16, 0x41));
  for (const std::size_t piece_size : {std::size_t{24}, std::size_t{40}, std::size_t{71}, std::size_t{4096}}) {
    for (std::size_t at = 0; at + ERROR_MARKER.size() <= piece_size; ++at) {
      if (piece_size == 4096 && at > 40 && at < 4096 - 60) continue;  // the middle is like the start
      SCOPED_TRACE(std::to_string(piece_size) + " bytes, marker at " + std::to_string(at));
      const std::size_t after = piece_size - at - ERROR_MARKER.size();
      Bytes piece = cat({Bytes(at, 'E'), marker(), Bytes(after, 'x')});
      const Fed fed = feed_all({first, piece});
      EXPECT_EQ(fed.raised, "");
      EXPECT_EQ(fed.device_error, std::string(std::min(after, MAX_ERROR_CHARS), 'x'));
      for (const std::size_t changed : {std::size_t{1}, ERROR_MARKER.size() / 2, ERROR_MARKER.size() - 2}) {
        Bytes near = piece;
        near[at + changed] = 'V';
        EXPECT_EQ(feed_all({first, near}).device_error, std::nullopt) << "changed byte " << changed;
      }
    }
  }
}

// Once the header size is confirmed, a piece that starts a capture goes
// straight into the frame's memory; however the captures are cut (at their
// boundaries, inside their headers, with the next header's first bytes),
// every frame holds exactly its capture's pixels.
TEST(ScreencapStream, RawFramesAreExactHoweverTheCapturesAreCut) {
  std::vector<Bytes> captures;
  for (int i = 0; i < 6; ++i) captures.push_back(raw_capture(64, 4, 1, 16, static_cast<std::uint8_t>(0x41 + 7 * i)));
  const Bytes stream = [&] {
    Bytes out;
    for (const auto& c : captures) out = cat({out, c});
    return out;
  }();
  const std::size_t whole = captures[0].size();
  // Cut points, as offsets inside each capture (0 = at its start).
  const std::vector<std::vector<std::size_t>> cuts{
      {0},             // one piece per capture
      {0, 16},         // the header alone, then the pixels
      {0, 17},         // the header and one pixel byte
      {0, 300, 700},   // three pieces
      {5},             // each piece ends with the next header's first five bytes
      {0, whole - 1},  // the last pixel byte alone
  };
  for (const auto& at : cuts) {
    std::vector<std::size_t> points;
    for (std::size_t c = 0; c < captures.size(); ++c)
      for (std::size_t k : at) points.push_back(c * whole + k);
    points.push_back(stream.size());
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::vector<Bytes> pieces;
    std::size_t from = 0;
    for (std::size_t p : points) {
      if (p > from)
        pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from),
                            stream.begin() + static_cast<std::ptrdiff_t>(p));
      from = p;
    }
    std::string name;
    for (std::size_t k : at) name += std::to_string(k) + " ";
    SCOPED_TRACE("cut at " + name);
    RawStreamParser parser;
    std::vector<RawFrame> frames;
    for (const auto& piece : pieces) {
      for (auto& f : parser.feed(piece)) frames.push_back(std::move(f));
    }
    ASSERT_EQ(frames.size(), captures.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].width, 64u);
      const ByteView expected = ByteView(captures[i]).subspan(16);
      ASSERT_EQ(frames[i].pixels.size(), expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frames[i].pixels.begin())) << "frame " << i;
    }
    EXPECT_EQ(parser.header_size(), 16);
    EXPECT_TRUE(parser.header_confirmed());
  }
}

// Once the header size is confirmed, the pixel bytes of a raw capture are
// searched for the error marker while they are copied into their frame. The
// marker is found wherever it lies: in a piece that starts a capture (in its
// header or among the pixels), in one that continues it, across the end of
// the frame's bytes, after a frame the piece completes, and split over two
// pieces. What follows it is the device's text and never a frame.
TEST(ScreencapStream, TheMarkerIsFoundAmongRawPixelsBeingCopied) {
  std::vector<Bytes> c;
  for (int i = 0; i < 4; ++i) c.push_back(raw_capture(64, 4, 1, 16, static_cast<std::uint8_t>(0x41 + 9 * i)));
  const std::size_t whole = c[2].size();  // 16 + 1024
  auto part = [](const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const Bytes m = marker();
  struct Case {
    std::string name;
    std::vector<Bytes> pieces;        // after the two captures that confirm the header size
    std::vector<std::string> frames;  // what those pieces give
  };
  std::vector<Case> cases;
  for (std::size_t k : {0, 1, 11, 15, 16, 17, 40, 79, 80, 81, 143, 144, 600, 1000, 1039}) {
    cases.push_back({"a piece that starts a capture, marker at " + std::to_string(k),
                     {cat({part(c[2], 0, k), m, text("gone")})},
                     {""}});
  }
  for (std::size_t k : {0, 1, 23, 63, 64, 65, 128, 500, 716, 717, 730, 739}) {
    cases.push_back({"a piece that continues a capture, marker at " + std::to_string(k),
                     {part(c[2], 0, 300), cat({part(c[2], 300, 300 + k), m, text("gone")})},
                     {"", ""}});
  }
  for (std::size_t j : {0, 5, 16, 100}) {
    cases.push_back({"a piece that completes a capture, marker " + std::to_string(j) + " bytes into the next",
                     {part(c[2], 0, 300), cat({part(c[2], 300, whole), part(c[3], 0, j), m, text("gone")})},
                     {"", raw_desc(c[2], 16)}});
  }
  for (std::size_t split : {1, 10, 23}) {
    cases.push_back({"a marker split after " + std::to_string(split) + " bytes over two pieces of one capture",
                     {part(c[2], 0, 300), cat({part(c[2], 300, 600), part(m, 0, split)}),
                      cat({part(m, split, m.size()), text("gone")})},
                     {"", "", ""}});
    cases.push_back({"a marker split after " + std::to_string(split) + " bytes, the first piece starting a capture",
                     {cat({part(c[2], 0, 600), part(m, 0, split)}), cat({part(m, split, m.size()), text("gone")})},
                     {"", ""}});
  }
  on_every_pixel_path([&] {
    for (const Case& t : cases) {
      SCOPED_TRACE(t.name);
      std::vector<Bytes> pieces{c[0], c[1]};
      pieces.insert(pieces.end(), t.pieces.begin(), t.pieces.end());
      pieces.push_back(c[3]);  // after the marker: text, never a frame
      std::vector<std::string> frames{raw_desc(c[0], 16), raw_desc(c[1], 16)};
      frames.insert(frames.end(), t.frames.begin(), t.frames.end());
      frames.push_back("");
      const Fed fed = feed_all(pieces);
      EXPECT_EQ(fed.raised, "");
      EXPECT_EQ(fed.frames, frames);
      ASSERT_TRUE(fed.device_error.has_value());
      EXPECT_TRUE(fed.device_error->starts_with("gone")) << *fed.device_error;
      EXPECT_GT(fed.device_error->size(), 4u);  // the last capture's bytes were taken as text
    }
  });
}

// Bytes that look like the marker at first sight (its first and last byte,
// one byte between them different) lie in the pixels; however the captures
// are cut, every frame copied while it was searched is exact.
TEST(ScreencapStream, NearMarkersInRawPixelsLeaveTheFramesExact) {
  const Bytes m = marker();
  std::vector<Bytes> c;
  for (int i = 0; i < 5; ++i) {
    Bytes capture = raw_capture(64, 4, 1, 16, static_cast<std::uint8_t>(0x41 + 9 * i));
    for (std::size_t at : {16, 16 + 63, 16 + 64, 16 + 500, 16 + 1024 - 24}) {
      std::copy(m.begin(), m.end(), capture.begin() + static_cast<std::ptrdiff_t>(at));
      capture[at + 1 + static_cast<std::size_t>(i) % (m.size() - 2)] ^= 0x20;
    }
    c.push_back(std::move(capture));
  }
  on_every_pixel_path([&] {
    for (const std::vector<std::size_t>& cuts :
         std::vector<std::vector<std::size_t>>{{}, {16}, {100}, {16, 80, 81}, {700, 1039}}) {
      std::string name;
      for (std::size_t k : cuts) name += std::to_string(k) + " ";
      SCOPED_TRACE("cut at " + name);
      ScreencapStreamDecoder decoder;
      std::vector<Bytes> given;
      for (std::size_t i = 0; i < c.size(); ++i) {
        std::vector<std::size_t> points = cuts;
        points.push_back(c[i].size());
        std::size_t from = 0;
        for (std::size_t p : points) {
          const auto frame = decoder.feed(ByteView(c[i]).subspan(from, p - from));
          from = p;
          if (frame) {
            const auto& raw = std::get<RawFrame>(*frame);
            given.emplace_back(raw.pixels.begin(), raw.pixels.end());
          }
        }
      }
      EXPECT_EQ(decoder.device_error(), std::nullopt);
      ASSERT_EQ(given.size(), c.size());
      for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_TRUE(given[i] == Bytes(c[i].begin() + 16, c[i].end())) << "frame " << i;
      }
    }
  });
}

// ---- the same stream in random pieces ----

std::vector<Bytes> random_pieces(const Bytes& stream, std::mt19937& rng, std::size_t max_piece) {
  std::vector<Bytes> pieces;
  std::uniform_int_distribution<std::size_t> size(1, max_piece);
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t n = std::min(size(rng), stream.size() - at);
    pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                        stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return pieces;
}

template <typename Splitter, typename Describe>
std::vector<std::string> split_all(const std::vector<Bytes>& pieces, Describe describe_item) {
  Splitter splitter;
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    for (const auto& item : splitter.feed(piece)) out.push_back(describe_item(item));
  }
  return out;
}

TEST(ScreencapStream, RandomPiecesGiveTheSameFramesAndCounters) {
  std::mt19937 rng(37);
  Bytes raw_stream = text("$ noise\n");
  Bytes gzip_stream = text("$ noise\n");
  Bytes png_stream = text("$ noise\n");
  std::vector<std::string> raw_expected, gzip_expected, png_expected;
  for (int i = 0; i < 12; ++i) {
    const std::uint32_t w = 3 + static_cast<std::uint32_t>(i % 4);
    const Bytes capture =
        raw_capture(w, 5, 1 + static_cast<std::uint32_t>(i % 5), 16, static_cast<std::uint8_t>(0x41 + i));
    raw_stream = cat({raw_stream, capture});
    raw_expected.push_back(raw_desc(capture, 16));
    const Bytes member = i % 3 == 1 ? gzip({}) : gzip(capture);
    gzip_stream = cat({gzip_stream, member});
    gzip_expected.push_back(i % 3 == 1 ? std::string("empty") : raw_desc(capture, 16));
    png_stream = cat({png_stream, png(w, 2, {static_cast<std::uint8_t>(i), 2, 3})});
    png_expected.push_back(png_desc(png(w, 2, {static_cast<std::uint8_t>(i), 2, 3})));
  }
  // The splitters give every item, whatever the piece sizes.
  const auto describe_raw = [](const RawFrame& f) { return describe(Frame(f)); };
  const auto describe_gzip = [](const SharedBytes& b) {
    return b.empty() ? std::string("empty") : describe(Frame(raw_frame_from_block(b)));
  };
  const auto describe_png = [](const Bytes& b) { return describe(Frame(PngFrame{b})); };
  for (std::size_t max_piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
    SCOPED_TRACE(max_piece);
    // The raw parser needs the stream from its first header (the decoder drops the noise).
    const Bytes raw_only(raw_stream.begin() + 8, raw_stream.end());
    EXPECT_EQ(split_all<RawStreamParser>(random_pieces(raw_only, rng, max_piece), describe_raw), raw_expected);
    EXPECT_EQ(split_all<GzipStreamSplitter>(random_pieces(gzip_stream, rng, max_piece), describe_gzip), gzip_expected);
    EXPECT_EQ(split_all<PngStreamSplitter>(random_pieces(png_stream, rng, max_piece), describe_png), png_expected);
  }
  // The decoder gives, in stream order, a subset of them ending with the last,
  // and the same counters.
  for (const auto& [stream, expected, kind] :
       {std::tuple{raw_stream, raw_expected, StreamKind::Raw}, std::tuple{gzip_stream, gzip_expected, StreamKind::Gzip},
        std::tuple{png_stream, png_expected, StreamKind::Png}}) {
    for (std::size_t max_piece : {std::size_t{1}, std::size_t{13}, std::size_t{300}, stream.size()}) {
      SCOPED_TRACE(std::string(stream_kind_name(kind)) + " " + std::to_string(max_piece));
      const Fed fed = feed_all(random_pieces(stream, rng, max_piece));
      EXPECT_EQ(fed.raised, "");
      EXPECT_EQ(fed.kind, kind);
      std::vector<std::string> given;
      for (const auto& f : fed.frames) {
        if (!f.empty()) given.push_back(f);
      }
      ASSERT_FALSE(given.empty());
      std::vector<std::string> shown;
      for (const auto& e : expected) {
        if (e != "empty") shown.push_back(e);
      }
      EXPECT_EQ(given.back(), shown.back());
      // A subsequence of the shown frames.
      auto at = shown.begin();
      for (const auto& g : given) {
        at = std::find(at, shown.end(), g);
        ASSERT_NE(at, shown.end()) << g;
        ++at;
      }
      // The stream ends with a full capture; no empty one follows it.
      EXPECT_EQ(fed.empties.back(), 0);
    }
  }
}

// ---- broken PNG captures ----

// A PNG file as Qt writes it: a 40x30 picture in two colours.
Bytes qt_png() {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(qRgb(30, 90, 160));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) image.setPixel(x, y, qRgb(250, 250, 250));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return Bytes(data.begin(), data.end());
}

Bytes replaced(const Bytes& in, const Bytes& from, const Bytes& to) {
  Bytes out;
  for (std::size_t i = 0; i < in.size();) {
    if (i + from.size() <= in.size() &&
        std::equal(from.begin(), from.end(), in.begin() + static_cast<std::ptrdiff_t>(i))) {
      out.insert(out.end(), to.begin(), to.end());
      i += from.size();
    } else {
      out.push_back(in[i++]);
    }
  }
  return out;
}

// Ways a capture arrives broken, each made from a good file, and the reason
// the decoder gives for it.
struct Damage {
  std::string name;
  Bytes file;
  std::string reason;
};

std::vector<Damage> damages(const Bytes& good) {
  std::vector<Damage> out;
  const std::string damaged = "its signature is damaged";
  for (const auto& [byte, bit] :
       {std::pair{0, 7}, std::pair{1, 0}, std::pair{3, 5}, std::pair{4, 2}, std::pair{7, 1}}) {
    Bytes file = good;
    file[static_cast<std::size_t>(byte)] ^= static_cast<std::uint8_t>(1u << bit);
    out.push_back(
        {"bit " + std::to_string(bit) + " of signature byte " + std::to_string(byte) + " flipped", file, damaged});
  }
  out.push_back({"CR LF made LF (text-mode transfer)", replaced(good, text("\r\n"), text("\n")),
                 "its signature's CR LF became a line feed, as a text-mode transfer makes it"});
  out.push_back({"LF made CR LF (text-mode transfer)", replaced(good, text("\n"), text("\r\n")),
                 "its signature's line feeds became CR LF, as a text-mode transfer makes them"});
  out.push_back({"no IEND chunk", Bytes(good.begin(), good.end() - 12),
                 "it has no IEND chunk: the next capture starts where its next chunk should"});
  for (const std::size_t cut : {good.size() / 2, good.size() - 6, std::size_t{45}}) {
    out.push_back({"cut short after " + std::to_string(cut) + " bytes",
                   Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)),
                   "it is cut short: the next capture starts " + std::to_string(cut) + " bytes into it"});
  }
  return out;
}

Bytes repeated(const Bytes& file, int times, const std::string& lead = "") {
  Bytes out = text(lead);
  for (int k = 0; k < times; ++k) out.insert(out.end(), file.begin(), file.end());
  return out;
}

// Printable noise: no PNG signature, gzip magic or raw header in it.
Bytes text_noise(std::size_t n) {
  std::mt19937 rng(5);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(0x20 + rng() % 0x5f);
  return out;
}

// Captures that cannot be whole PNG files end the stream at the first of
// them, with the reason, however the stream is cut into pieces; a stream of
// good captures decodes, and bytes without any capture still take the
// megabyte of the skip limit.
TEST(ScreencapStream, BrokenPngCapturesFailAtOnceWithTheReason) {
  const Bytes good = qt_png();
  ASSERT_TRUE(std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), good.begin()));
  ASSERT_TRUE(std::equal(good.end() - 8, good.end() - 4, text("IEND").begin()));
  std::mt19937 rng(11);
  for (const Damage& d : damages(good)) {
    for (const char* lead : {"", "$ shell text\n"}) {
      for (const std::size_t max_piece : {std::size_t{1}, std::size_t{9}, std::size_t{100}, std::size_t{1} << 20}) {
        SCOPED_TRACE(d.name + " / lead " + std::to_string(std::strlen(lead)) + " / pieces " +
                     std::to_string(max_piece));
        const Fed fed = feed_all(random_pieces(repeated(d.file, 30, lead), rng, max_piece));
        EXPECT_EQ(fed.raised, "a PNG capture could not be decoded (" + d.reason + ")");
        EXPECT_EQ(fed.kind, StreamKind::Png);
        EXPECT_TRUE(std::all_of(fed.frames.begin(), fed.frames.end(), [](const std::string& f) { return f.empty(); }));
      }
    }
  }
  // A good capture ahead of a broken one is given, then the broken one fails.
  for (const Damage& d : damages(good)) {
    SCOPED_TRACE("after a good capture: " + d.name);
    const Fed fed = feed_all({good, repeated(d.file, 3)});
    EXPECT_EQ(fed.frames, std::vector<std::string>{png_desc(good)});
    EXPECT_EQ(fed.raised, "a PNG capture could not be decoded (" + d.reason + ")");
  }
  // Good captures decode, in any pieces.
  for (const std::size_t max_piece : {std::size_t{1}, std::size_t{9}, std::size_t{1} << 20}) {
    const Fed fed = feed_all(random_pieces(repeated(good, 30, "$ shell text\n"), rng, max_piece));
    EXPECT_EQ(fed.raised, "");
    EXPECT_EQ(fed.kind, StreamKind::Png);
    ASSERT_FALSE(fed.frames.empty());
    EXPECT_EQ(fed.frames.back(), png_desc(good));
    EXPECT_TRUE(frame_to_image(Frame(PngFrame{good}), std::nullopt).pixel(5, 20) == qRgb(30, 90, 160));
  }
  // Bytes with no capture in them: the skip limit, as before.
  EXPECT_EQ(feed_all({text_noise(MAX_SKIP + 100)}).raised, "the device did not send screen captures");
  EXPECT_EQ(feed_all({text_noise(MAX_SKIP - 100)}).raised, "");
  const Fed after_good = feed_all({good, text_noise(MAX_SKIP / 2), text_noise(MAX_SKIP / 2 + 100)});
  EXPECT_EQ(after_good.frames, (std::vector<std::string>{png_desc(good), ""}));
  EXPECT_EQ(after_good.raised, "no PNG capture found in the stream");
}

}  // namespace
}  // namespace velmora::gui::screencap

// ---- the pure input mapping ----

namespace velmora::gui {
namespace {

TEST(ScreencapMapping, FitRectLetterboxes) {
  EXPECT_EQ(fit_rect(1080, 2400, 400, 400), (FitRect{110.0, 0.0, 180.0, 400.0}));
  EXPECT_EQ(fit_rect(1920, 720, 1200, 800), (FitRect{0.0, 175.0, 1200.0, 450.0}));
  EXPECT_EQ(fit_rect(0, 720, 1200, 800), FitRect{});
  EXPECT_EQ(fit_rect(1920, 720, 1200, -1), FitRect{});
}

TEST(ScreencapMapping, PointsMapIntoTheTurnedInputSpace) {
  // The display reports its size landscape; the capture is portrait.
  EXPECT_EQ(input_size(1080, 2400, QStringLiteral("2400x1080")), (InputSize{1080, 2400}));
  EXPECT_EQ(input_size(1080, 2400, QStringLiteral("bad")), (InputSize{1080, 2400}));
  EXPECT_EQ(input_size(540, 1200, QStringLiteral("1080x2400")), (InputSize{1080, 2400}));
  EXPECT_EQ(map_to_device(200, 200, 400, 400, 1080, 2400, QStringLiteral("2400x1080")), (DevicePoint{540, 1200}));
  // The letterbox: nothing, or the picture's edge with clamp.
  EXPECT_EQ(map_to_device(50, 200, 400, 400, 1080, 2400), std::nullopt);
  EXPECT_EQ(map_to_device(50, 200, 400, 400, 1080, 2400, QString(), true), (DevicePoint{0, 1200}));
  EXPECT_EQ(map_to_device(400, 400, 400, 400, 1080, 2400, QString(), true), (DevicePoint{1079, 2399}));
}

TEST(ScreencapMapping, GesturesOfOnePressAndRelease) {
  const DevicePoint a{10, 20}, b{30, 40};
  struct Case {
    long long held;
    bool moved;
    Gesture expected;
  };
  for (const Case& c :
       {Case{100, false, {Gesture::Tap, 10, 20, 0, 0, 0}}, Case{600, false, {Gesture::Swipe, 10, 20, 10, 20, 600}},
        Case{20000, false, {Gesture::Swipe, 10, 20, 10, 20, 10000}},
        Case{50, true, {Gesture::Swipe, 10, 20, 30, 40, 80}}, Case{5000, true, {Gesture::Swipe, 10, 20, 30, 40, 3000}},
        Case{-5, false, {Gesture::Tap, 10, 20, 0, 0, 0}}}) {
    EXPECT_EQ(gesture_for(a, b, c.held, c.moved), c.expected) << c.held << " " << c.moved;
  }
}

TEST(ScreencapMapping, WheelSteps) {
  const InputSize size{1080, 2400};
  EXPECT_EQ(wheel_swipe({500, 1000}, 0, 120, size), (Gesture{Gesture::Swipe, 500, 1000, 500, 1432, 150}));
  EXPECT_EQ(wheel_swipe({500, 1000}, 0, -120, size), (Gesture{Gesture::Swipe, 500, 1000, 500, 568, 150}));
  EXPECT_EQ(wheel_swipe({500, 2390}, 0, 120, size), (Gesture{Gesture::Swipe, 500, 2390, 500, 2399, 150}));
  EXPECT_EQ(wheel_swipe({500, 2399}, 0, 120, size), std::nullopt);
  EXPECT_EQ(wheel_swipe({500, 1000}, 0, 0, size), std::nullopt);
  EXPECT_EQ(wheel_swipe({500, 1000}, -120, 10, size), (Gesture{Gesture::Swipe, 500, 1000, 306, 1000, 150}));
}

// ---- frames to images ----

TEST(ScreencapImages, EveryRawFormatBecomesOpaqueRgb) {
  // One red pixel in each format.
  struct Case {
    std::uint32_t code;
    screencap::Bytes pixel;
  };
  for (const Case& c : {Case{1, {255, 0, 0, 7}}, Case{2, {255, 0, 0, 0}}, Case{3, {255, 0, 0}}, Case{4, {0x00, 0xf8}},
                        Case{5, {0, 0, 255, 9}}}) {
    auto data = std::make_shared<std::uint8_t[]>(c.pixel.size());
    std::copy(c.pixel.begin(), c.pixel.end(), data.get());
    screencap::SharedBytes bytes(data, c.pixel.size());
    const QImage image = frame_to_image(screencap::RawFrame{1, 1, c.code, bytes, bytes.view()});
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0)) << c.code;
    EXPECT_NE(image.constBits(), data.get());
  }
}

// RGBA_8888 and RGBX_8888, the formats devices send, are converted by the
// view's own loops: every pixel, whatever the picture's width (the loops
// take 8 and 4 pixels at a time), comes out as Qt converts it, opaque.
TEST(ScreencapImages, RgbaCapturesConvertExactlyAsQtDoes) {
  std::mt19937 rng(1077);
  screencap::on_every_pixel_path([&] {
    for (const QSize size :
         {QSize(1, 1), QSize(3, 2), QSize(7, 3), QSize(8, 1), QSize(9, 5), QSize(33, 7), QSize(1920, 4)}) {
      for (const std::uint32_t code : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << size.width() << "x" << size.height() << " format " << code);
        const std::size_t n = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height()) * 4;
        auto data = std::make_shared<std::uint8_t[]>(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(rng());
        screencap::SharedBytes bytes(data, n);
        const QImage image =
            frame_to_image(screencap::RawFrame{static_cast<std::uint32_t>(size.width()),
                                               static_cast<std::uint32_t>(size.height()), code, bytes, bytes.view()});
        const QImage expected =
            QImage(data.get(), size.width(), size.height(), size.width() * 4, QImage::Format_RGBX8888)
                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.format(), QImage::Format_RGB32);
        ASSERT_EQ(image.size(), size);
        EXPECT_EQ(image.bytesPerLine(), expected.bytesPerLine());
        EXPECT_EQ(
            std::memcmp(image.constBits(), expected.constBits(), static_cast<std::size_t>(expected.sizeInBytes())), 0);
        EXPECT_EQ(qAlpha(image.pixel(size.width() - 1, size.height() - 1)), 255);
        EXPECT_NE(image.constBits(), data.get());
      }
    }
  });
}

TEST(ScreencapImages, ScaledDownToTheTargetAndRefusedWhenBroken) {
  QImage picture(400, 100, QImage::Format_RGB32);
  picture.fill(qRgb(1, 2, 3));
  QByteArray encoded;
  {
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }
  const screencap::PngFrame png{screencap::Bytes(encoded.begin(), encoded.end())};
  EXPECT_EQ(frame_to_image(png).size(), QSize(400, 100));
  EXPECT_EQ(frame_to_image(png, QSize(200, 200)).size(), QSize(200, 50));
  EXPECT_EQ(frame_to_image(png, QSize(800, 800)).size(), QSize(400, 100));

  auto expect_refused = [](const screencap::Frame& frame, const char* message) {
    try {
      frame_to_image(frame);
      ADD_FAILURE() << "no error for " << message;
    } catch (const screencap::StreamFormatError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expect_refused(screencap::PngFrame{screencap::Bytes(encoded.begin(), encoded.begin() + 40)},
                 "a PNG capture could not be decoded");
  // A well-formed PNG with a side above the largest screen (its checksums
  // right, its pixels all there, so the image reader itself would decode
  // it) is refused before anything is decoded.
  for (const QSize size : {QSize(8193, 1), QSize(1, 8193)}) {
    QImage wide(size, QImage::Format_RGB32);
    wide.fill(qRgb(1, 2, 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, "PNG"));
    ASSERT_EQ(QImage::fromData(bytes, "PNG").size(), size);
    expect_refused(screencap::PngFrame{screencap::Bytes(bytes.begin(), bytes.end())},
                   "a PNG capture could not be decoded");
  }
  auto data = std::make_shared<std::uint8_t[]>(8);
  screencap::SharedBytes bytes(data, 8);
  expect_refused(screencap::RawFrame{2, 2, 1, bytes, bytes.view()}, "a raw capture is shorter than its header says");
}

// ---- the view on the simulated head unit ----

using gui::PageContext;
using gui::test::beside_centre;
using gui::test::journal_has;
using gui::test::PageRig;
using gui::test::wait_until;

// The view as a tab's page would hold it.
class ViewHost : public TabPage {
 public:
  ViewHost(const PageContext& parts, std::optional<DisplayInfo> display, const QString& fmt) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new ScreencapView(parts.handler, std::move(display), parts.dispatcher, 5.0, fmt, {}, {}, this);
    layout->addWidget(view);
    connect(view, &ScreencapView::log, this, [this](const QString& line) { lines << line; });
  }
  void close_panel() noexcept override { view->close_view(); }
  QList<QThread*> shutdown_threads() const noexcept override { return view->running_threads(); }
  ScreencapView* view = nullptr;
  QStringList lines;
};

// What the view shows and has logged, for a failure's message.
std::string what_it_said(PageRig<ViewHost>& rig) {
  const ViewHost& host = rig.page();
  std::string out = ("view: " + host.view->message() + "\n" + host.lines.join('\n')).toStdString();
  out += "\ndevice commands:";
  for (const std::string& command : rig.device().shell_commands()) out += "\n  " + command.substr(0, 300);
  return out;
}

class ScreencapOnHeadUnit : public velmora::test::SimDeviceTest {};

TEST_F(ScreencapOnHeadUnit, EveryFormatPaintsTheDisplayLetterboxed) {
  struct Case {
    const char* fmt;
    const char* kind;
  };
  for (const Case& c : {Case{"auto", "compressed raw"}, Case{"raw", "raw"}, Case{"png", "PNG"}}) {
    SCOPED_TRACE(c.fmt);
    PageRig<ViewHost> rig(sim(), "headunit", [&](const PageContext& p) {
      return std::make_unique<ViewHost>(p, std::nullopt, QString::fromLatin1(c.fmt));
    });
    ScreencapView& view = *rig.page().view;
    QSignalSpy first(&view, &ScreencapView::first_frame);
    EXPECT_EQ(view.message(), QStringLiteral("Screen capture is off."));
    view.start();
    ASSERT_TRUE(wait_until([&] { return first.count() == 1 && view.has_image(); }, 20000)) << what_it_said(rig);
    EXPECT_EQ(view.frame_size(), QSize(1920, 720));
    EXPECT_EQ(beside_centre(view), qRgb(30, 90, 160));
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixel(view.width() / 2, 3), QColor(QStringLiteral("#0e0e10")).rgb());  // the letterbox
    EXPECT_EQ(shot.pixel(view.width() / 2, view.height() / 2), qRgb(255, 255, 255));      // the centre square
    EXPECT_TRUE(rig.page().lines.contains(
        QStringLiteral("[OK] screencap: display 0 is live (%1 captures, up to 5 fps)").arg(QLatin1String(c.kind))))
        << rig.page().lines.join(u'\n').toStdString();
    EXPECT_FALSE(journal_has(rig.device(), "screencap -d"));
    rig.close();
    EXPECT_TRUE(view.running_threads().isEmpty());
  }
}

TEST_F(ScreencapOnHeadUnit, ADisplayWithoutPhysicalIdIsCapturedByIt) {
  DisplayInfo cluster;
  cluster.id = 2;
  PageRig<ViewHost> rig(sim(), "headunit", [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, cluster, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  view.start();
  ASSERT_TRUE(wait_until([&] { return view.has_image(); }, 20000)) << what_it_said(rig);
  EXPECT_TRUE(journal_has(rig.device(), "screencap -d 4630946650788219010"));
  EXPECT_EQ(view.frame_size(), QSize(1280, 480));
  EXPECT_EQ(beside_centre(view), qRgb(170, 170, 100));
  EXPECT_EQ(view.input_display_id(), 2);
}

TEST_F(ScreencapOnHeadUnit, ClicksBecomeTapsAndTheRightButtonBack) {
  PageRig<ViewHost> rig(sim(), "headunit", [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, std::nullopt, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  view.start();
  ASSERT_TRUE(wait_until([&] { return view.has_image(); }, 20000)) << what_it_said(rig);
  const FitRect r = fit_rect(1920, 720, view.width(), view.height());
  const QPoint centre(static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2));
  QTest::mouseClick(&view, Qt::LeftButton, {}, centre);
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "input tap 960 360"); }, 10000));
  QTest::mouseClick(&view, Qt::RightButton, {}, centre);
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "input keyevent 4"); }, 10000));
  // A click on the letterbox sends nothing.
  const auto before = rig.device().shell_commands().size();
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.width() / 2, 2));
  QTest::mouseClick(&view, Qt::MiddleButton, {}, centre);
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "input keyevent 3"); }, 10000));
  const auto commands = rig.device().shell_commands();
  int inputs = 0;
  for (std::size_t i = before; i < commands.size(); ++i) inputs += commands[i].find("input ") != std::string::npos;
  EXPECT_EQ(inputs, 1);
  EXPECT_TRUE(view.hasFocus());
}

TEST_F(ScreencapOnHeadUnit, StopThenStartNeverWaitsForTheOldWorker) {
  // The display lookup of display 2 takes 1.5 s on this device.
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "get-displays"}, {"delay_ms", 1500}}}));
  DisplayInfo cluster;
  cluster.id = 2;
  PageRig<ViewHost> rig(sim(), profile, [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, cluster, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  QSignalSpy ended(&view, &ScreencapView::ended);
  view.start();
  QThread* old = view.worker();
  ASSERT_TRUE(wait_until([&] { return journal_has(rig.device(), "get-displays"); }, 10000) ||
              wait_until([&] { return old->isRunning(); }, 1000));
  QElapsedTimer timer;
  timer.start();
  view.stop();
  view.start();
  EXPECT_LT(timer.elapsed(), 500);
  QThread* current = view.worker();
  EXPECT_NE(current, old);
  EXPECT_EQ(view.running_threads(), (QList<QThread*>{current, old}));
  // The old one ends by itself, silently; the new one goes live.
  ASSERT_TRUE(wait_until([&] { return view.running_threads() == QList<QThread*>{current}; }, 10000));
  ASSERT_TRUE(wait_until([&] { return view.has_image(); }, 20000)) << what_it_said(rig);
  EXPECT_EQ(ended.count(), 0);
}

TEST_F(ScreencapOnHeadUnit, DecodingAndConversionNeverRunOnTheUiThread) {
  std::mutex mutex;
  std::vector<std::pair<std::string, QThread*>> calls;
  set_screencap_thread_hook([&](const char* what, QThread* thread) {
    std::lock_guard lock(mutex);
    calls.emplace_back(what, thread);
  });
  {
    PageRig<ViewHost> rig(sim(), "headunit", [&](const PageContext& p) {
      return std::make_unique<ViewHost>(p, std::nullopt, QStringLiteral("auto"));
    });
    ScreencapView& view = *rig.page().view;
    view.start();
    ASSERT_TRUE(wait_until([&] { return view.worker() && view.worker()->frames() >= 3; }, 20000));
    rig.close();
  }
  set_screencap_thread_hook({});
  std::lock_guard lock(mutex);
  int feeds = 0, conversions = 0;
  for (const auto& [what, thread] : calls) {
    EXPECT_NE(thread, qApp->thread()) << what;
    feeds += what == "feed";
    conversions += what == "frame_to_image";
  }
  EXPECT_GE(feeds, 3);
  EXPECT_GE(conversions, 3);
}

TEST_F(ScreencapOnHeadUnit, ASecureDisplayEndsWithTheDevicesError) {
  const std::string profile =
      velmora::test::SimFixture::profile_with("headunit", [](nlohmann::json& p) { p["displays"][0]["secure"] = true; });
  PageRig<ViewHost> rig(sim(), profile, [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, std::nullopt, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  QSignalSpy ended(&view, &ScreencapView::ended);
  view.start();
  ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 30000));
  const QString message = ended[0][0].toString();
  EXPECT_TRUE(message.startsWith(QStringLiteral("screencap failed on the device: "))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("PERMISSION_DENIED"))) << message.toStdString();
  EXPECT_TRUE(ended[0][1].toBool());
  EXPECT_EQ(view.message(), message);
  EXPECT_TRUE(view.running_threads().isEmpty() || wait_until([&] { return view.running_threads().isEmpty(); }));
}

// Raw captures the decoder cannot read (here a compressed member that holds
// text) restart the stream once as PNG, with a note, and the PNG stream
// shows the display.
TEST_F(ScreencapOnHeadUnit, UnreadableRawCapturesFallBackToPngOnce) {
  const std::string profile = velmora::test::SimFixture::profile_with(
      "headunit", [](nlohmann::json& p) { p["displays"][0]["screencap"] = "bad raw"; });
  for (const char* fmt : {"auto", "gzip"}) {
    SCOPED_TRACE(fmt);
    PageRig<ViewHost> rig(sim(), profile, [&](const PageContext& p) {
      return std::make_unique<ViewHost>(p, std::nullopt, QString::fromLatin1(fmt));
    });
    ScreencapView& view = *rig.page().view;
    QSignalSpy ended(&view, &ScreencapView::ended);
    view.start();
    ASSERT_TRUE(wait_until([&] { return view.has_image(); }, 30000)) << rig.page().lines.join(u'\n').toStdString();
    const QStringList& lines = rig.page().lines;
    EXPECT_EQ(lines.count(QStringLiteral("[INFO] screencap: raw captures could not be read (the capture is not a raw "
                                         "screencap frame); switching to PNG captures")),
              1)
        << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("[OK] screencap: display 0 is live (PNG captures, up to 5 fps)")))
        << lines.join(u'\n').toStdString();
    EXPECT_EQ(view.frame_size(), QSize(1920, 720));
    EXPECT_EQ(beside_centre(view), qRgb(30, 90, 160));
    EXPECT_TRUE(journal_has(rig.device(), "screencap -p"));
    EXPECT_EQ(ended.count(), 0);
  }
}

// How a capture of a display ends when every capture comes back empty or the
// device cannot capture it at all; a virtual display's end names scrcpy.
TEST_F(ScreencapOnHeadUnit, EmptyCapturesEndTheStreamAndVirtualDisplaysGetTheHint) {
  const QString hint = QStringLiteral(
      ". Display 5 is a virtual display; adb screencap captures only physical displays "
      "on most builds, so show it with scrcpy instead");
  struct Case {
    const char* name;
    bool virtual_display;
    const char* quirk;        // the display's "screencap" in the profile
    const char* capture_ids;  // how the device's screencap -d reads ids
    QString starts;           // the end message starts so
    bool hinted;
    bool whole;  // nothing comes between the start and the hint
  };
  for (const Case& c : {
           Case{"display 0, empty captures", false, "empty", "physical",
                QStringLiteral("the device returned empty captures"), false, true},
           Case{"a virtual display, empty captures", true, "empty", "both",
                QStringLiteral("the device returned empty captures"), true, true},
           Case{"a virtual display the device cannot capture", true, "", "physical",
                QStringLiteral("screencap failed on the device: "), true, false},
       }) {
    SCOPED_TRACE(c.name);
    const std::string profile = velmora::test::SimFixture::profile_with("headunit", [&](nlohmann::json& p) {
      p["capture_ids"] = c.capture_ids;
      if (!c.virtual_display) {
        p["displays"][0]["screencap"] = c.quirk;
        return;
      }
      nlohmann::json cast = p["displays"][0];
      cast["id"] = 5;
      cast["name"] = "Cast Screen";
      cast["unique_id"] = "virtual:com.example.cast:5";
      cast["type"] = "VIRTUAL";
      cast["screencap"] = c.quirk;
      p["displays"].push_back(cast);
    });
    std::optional<DisplayInfo> display;
    if (c.virtual_display) {
      display = DisplayInfo{};
      display->id = 5;
      display->size = QStringLiteral("1920x720");
      display->unique_id = QStringLiteral("virtual:com.example.cast:5");
    }
    PageRig<ViewHost> rig(sim(), profile, [&](const PageContext& p) {
      return std::make_unique<ViewHost>(p, display, QStringLiteral("auto"));
    });
    ScreencapView& view = *rig.page().view;
    QSignalSpy ended(&view, &ScreencapView::ended);
    view.start();
    ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 30000)) << rig.page().lines.join(u'\n').toStdString();
    const QString message = ended[0][0].toString();
    EXPECT_TRUE(ended[0][1].toBool());
    EXPECT_TRUE(message.startsWith(c.starts)) << message.toStdString();
    EXPECT_EQ(message.endsWith(hint), c.hinted) << message.toStdString();
    if (c.whole) {
      EXPECT_EQ(message, c.hinted ? c.starts + hint : c.starts);
    }
    if (c.virtual_display) {
      EXPECT_TRUE(journal_has(rig.device(), "screencap -d 5"));
    }
    EXPECT_FALSE(view.has_image());
    EXPECT_EQ(view.message(), message);
  }
}

// A device that drops off adb in the middle of the stream: adb ends
// exec-out with status 0 and no word, and the end says the device is gone.
TEST_F(ScreencapOnHeadUnit, ALostDeviceEndsWithTheLostConnection) {
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "VELMORA-SCREENCAP-ERROR"}, {"away_ms", 2000}}}));
  PageRig<ViewHost> rig(sim(), profile, [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, std::nullopt, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  QSignalSpy ended(&view, &ScreencapView::ended);
  view.start();
  ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 20000)) << rig.page().lines.join(u'\n').toStdString();
  const QString message = ended[0][0].toString();
  EXPECT_TRUE(message.startsWith(QStringLiteral("the connection to the device was lost; adb ")))
      << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("exit code"))) << message.toStdString();
  EXPECT_TRUE(ended[0][1].toBool());
}

TEST_F(ScreencapOnHeadUnit, TheWatchdogEndsACaptureThatNeverDelivers) {
  // The capture loop starts and then sends nothing.
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "headunit", nlohmann::json::array({{{"match", "screencap"}, {"hang", true}}}));
  PageRig<ViewHost> rig(sim(), profile, [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, std::nullopt, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  view.times.stall = std::chrono::milliseconds(1500);
  view.times.watchdog = std::chrono::milliseconds(100);
  QSignalSpy ended(&view, &ScreencapView::ended);
  view.start();
  ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 20000));
  EXPECT_EQ(ended[0][0].toString(), QStringLiteral("no screen capture arrived within 1.5 s"));
  EXPECT_TRUE(ended[0][1].toBool());
  EXPECT_EQ(view.worker(), nullptr);
  EXPECT_EQ(view.message(), QStringLiteral("no screen capture arrived within 1.5 s"));
  ASSERT_TRUE(wait_until([&] { return view.running_threads().isEmpty(); }, 10000));
}

TEST_F(ScreencapOnHeadUnit, AHiddenViewNeitherReadsNorStalls) {
  PageRig<ViewHost> rig(sim(), "headunit", [&](const PageContext& p) {
    return std::make_unique<ViewHost>(p, std::nullopt, QStringLiteral("auto"));
  });
  ScreencapView& view = *rig.page().view;
  view.times.watchdog = std::chrono::milliseconds(100);
  QSignalSpy ended(&view, &ScreencapView::ended);
  view.start();
  ASSERT_TRUE(wait_until([&] { return view.has_image(); }, 20000)) << what_it_said(rig);
  // The short stall limit from the first capture on: on a loaded machine the
  // first capture itself may take longer than it.
  view.times.stall = std::chrono::milliseconds(1500);
  EXPECT_TRUE(view.watching());
  view.hide();
  EXPECT_FALSE(view.has_image());
  // Nothing to check while hidden: the watchdog does not wake the window.
  EXPECT_FALSE(view.watching());
  // Let what is in flight drain, then the worker reads nothing more.
  wait_until([] { return false; }, 1000);
  const long long frames = view.worker()->frames();
  wait_until([] { return false; }, 2500);
  EXPECT_LE(view.worker()->frames(), frames + 1);
  EXPECT_EQ(ended.count(), 0);
  // The hidden view outlived the short stall limit without ending. Once
  // shown, the first capture waits for the device's loop to drain what it
  // wrote while paused, which on a loaded machine may take longer than that
  // limit: the watchdog is not what this part checks.
  view.times.stall = std::chrono::milliseconds(120'000);
  view.show();
  EXPECT_TRUE(view.watching());
  ASSERT_TRUE(wait_until([&] { return view.has_image(); }, 20000)) << what_it_said(rig);
  EXPECT_EQ(ended.count(), 0);
}

// ---- the view on the stand-in adb ----

// A device the simulated one cannot be: its shell has no pipefail, so a
// failing screencap still makes gzip write an empty capture on every pass
// and the loop never prints its error line; or it drops off adb, which ends
// exec-out with status 0 and says nothing. The stand-in adb plays the
// stream and answers the one capture run alone.
class StandInAdb {
 public:
  // Every call from now on is answered by the first of `rules` that matches.
  void answer(const nlohmann::json& rules) {
    const QString path = dir_.filePath(QStringLiteral("scenario.json"));
    std::ofstream(path.toStdString()) << nlohmann::json({{"rules", rules}}).dump();
    qputenv("FAKEADB_SCENARIO", path.toUtf8());
    qputenv("FAKEADB_JOURNAL", dir_.filePath(QStringLiteral("journal")).toUtf8());
  }
  ~StandInAdb() {
    qunsetenv("FAKEADB_SCENARIO");
    qunsetenv("FAKEADB_JOURNAL");
  }
  std::string file(const char* name, const screencap::Bytes& bytes) const {
    const std::string path = dir_.filePath(QString::fromLatin1(name)).toStdString();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::string journal() const {
    std::ifstream in(dir_.filePath(QStringLiteral("journal")).toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::shared_ptr<ADBHandler> handler() {
    ADBConfig::Fields f;
    f.serial = QStringLiteral("emulator-5560");
    f.adb_path = QString::fromUtf8(FAKEADB_PATH);
    return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
  }

 private:
  QTemporaryDir dir_;
};

TEST(ScreencapOnStandInAdb, TheEndSaysWhyCapturesStoppedNotThatTheyWereEmpty) {
  screencap::Bytes empties;
  for (int k = 0; k < 12; ++k) {
    const screencap::Bytes member = screencap::gzip({});
    empties.insert(empties.end(), member.begin(), member.end());
  }
  const std::string denied = "Screen capture failed: -1 (PERMISSION_DENIED: the display is a secure surface)\n";
  struct Case {
    const char* name;
    bool empties;         // the stream: empty captures, else nothing at all
    const char* capture;  // how the capture run alone ends: "denied", "empty"
    const char* state;    // what get-state answers
    QString message;
  };
  for (const Case& c : {
           Case{"a capture the device refuses", true, "denied", "device",
                QStringLiteral("screencap failed on the device: Screen capture failed: -1 (PERMISSION_DENIED: the "
                               "display is a secure surface)")},
           Case{"captures that really are empty", true, "empty", "device",
                QStringLiteral("the device returned empty captures")},
           Case{"a device that went offline", false, "denied", "offline",
                QStringLiteral("the connection to the device was lost; adb lists it as offline")},
           Case{"a device adb no longer knows", false, "denied", "gone",
                QStringLiteral("the connection to the device was lost; adb no longer lists it")},
       }) {
    SCOPED_TRACE(c.name);
    StandInAdb adb;
    nlohmann::json stream = {{"command", "^exec-out "}, {"exit_code", 0}};
    if (c.empties) stream["stdout_file"] = adb.file("stream", empties);
    nlohmann::json capture = {{"command", "^shell .*screencap"}, {"exit_code", 0}};
    if (std::string(c.capture) == "denied") {
      capture["stdout"] = denied;
      capture["exit_code"] = 1;
    }
    nlohmann::json state = {{"command", "^get-state"}, {"stdout", std::string(c.state) + "\n"}, {"exit_code", 0}};
    if (std::string(c.state) == "gone")
      state = {{"command", "^get-state"}, {"stderr", "error: device 'emulator-5560' not found\n"}, {"exit_code", 1}};
    adb.answer(nlohmann::json::array({stream, capture, state}));
    ScreencapView view(StandInAdb::handler(), std::nullopt, nullptr, 5.0, QStringLiteral("auto"));
    view.resize(400, 300);
    view.show();
    QSignalSpy ended(&view, &ScreencapView::ended);
    view.start();
    ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 20000)) << adb.journal();
    EXPECT_EQ(ended[0][0].toString().toStdString(), c.message.toStdString()) << adb.journal();
    EXPECT_TRUE(ended[0][1].toBool());
    EXPECT_EQ(view.message(), c.message);
    view.close_view();
    ASSERT_TRUE(wait_until([&] { return view.running_threads().isEmpty(); }, 10000));
  }
}

// A device that sends a capture every pass, each claiming a chunk of
// 1,073,741,823 bytes: the renderer says at once that it cannot decode
// them, long before the stall watchdog would speak.
TEST(ScreencapOnStandInAdb, CapturesClaimingAHugeChunkEndTheCaptureAtOnce) {
  StandInAdb adb;
  screencap::Bytes stream;
  for (int k = 0; k < 20; ++k) {
    const screencap::Bytes file = screencap::png_claiming_huge_chunk("IDAT");
    stream.insert(stream.end(), file.begin(), file.end());
  }
  adb.answer(nlohmann::json::array(
      {{{"command", "^exec-out "}, {"stdout_file", adb.file("stream", stream)}, {"hang", true}}}));
  ScreencapView view(StandInAdb::handler(), std::nullopt, nullptr, 5.0, QStringLiteral("png"));
  view.times.stall = std::chrono::milliseconds(6000);
  view.times.watchdog = std::chrono::milliseconds(100);
  view.resize(400, 300);
  view.show();
  QSignalSpy ended(&view, &ScreencapView::ended);
  view.start();
  ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 20000)) << adb.journal();
  EXPECT_EQ(ended[0][0].toString().toStdString(),
            "the screen captures could not be read: a PNG capture could not be decoded (its IDAT chunk claims "
            "1073741823 bytes)");
  EXPECT_TRUE(ended[0][1].toBool());
  view.close_view();
  ASSERT_TRUE(wait_until([&] { return view.running_threads().isEmpty(); }, 10000));
}

// A device whose every capture arrives broken (about 150 in the stall
// time): the renderer ends at once with the decoder's reason, never with
// the watchdog's "no screen capture arrived". Good captures are shown, and
// a stream with no capture in it still ends by the skip limit.
TEST(ScreencapOnStandInAdb, BrokenCapturesEndTheCaptureAtOnceWithTheReason) {
  const screencap::Bytes good = screencap::qt_png();
  struct Case {
    std::string name;
    screencap::Bytes stream;
    QString ended;  // empty: it shows the capture
  };
  std::vector<Case> cases;
  for (const screencap::Damage& d : screencap::damages(good)) {
    cases.push_back(
        {d.name, screencap::repeated(d.file, 150),
         QString::fromStdString("the screen captures could not be read: a PNG capture could not be decoded (" +
                                d.reason + ")")});
  }
  cases.push_back({"good captures", screencap::repeated(good, 150), QString()});
  cases.push_back({"text and no capture", screencap::text_noise(screencap::MAX_SKIP + 4096),
                   QStringLiteral("the screen captures could not be read: the device did not send screen captures")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInAdb adb;
    adb.answer(nlohmann::json::array(
        {{{"command", "^exec-out "}, {"stdout_file", adb.file("stream", c.stream)}, {"hang", true}}}));
    ScreencapView view(StandInAdb::handler(), std::nullopt, nullptr, 5.0, QStringLiteral("auto"));
    view.times.stall = std::chrono::milliseconds(5000);
    view.times.watchdog = std::chrono::milliseconds(100);
    view.resize(400, 300);
    view.show();
    QSignalSpy ended(&view, &ScreencapView::ended);
    QSignalSpy first(&view, &ScreencapView::first_frame);
    view.start();
    if (c.ended.isEmpty()) {
      ASSERT_TRUE(wait_until([&] { return first.count() == 1 && view.has_image(); }, 20000)) << adb.journal();
      EXPECT_EQ(ended.count(), 0);
      EXPECT_EQ(beside_centre(view), qRgb(30, 90, 160));
    } else {
      ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 20000)) << adb.journal();
      EXPECT_EQ(ended[0][0].toString().toStdString(), c.ended.toStdString()) << adb.journal();
      EXPECT_TRUE(ended[0][1].toBool());
      EXPECT_EQ(view.message(), c.ended);
      EXPECT_EQ(first.count(), 0);
    }
    view.close_view();
    ASSERT_TRUE(wait_until([&] { return view.running_threads().isEmpty(); }, 10000));
  }
}

}  // namespace
}  // namespace velmora::gui
