// bench_screencap: 1920x1080 captures of a picture like a device screen
// (flat panels, gradients, text-like detail), made here, as three streams:
// raw (RGBA_8888, 16-byte headers), gzip (one level-1 member per capture)
// and PNG. Each stream goes through ScreencapStreamDecoder the way the
// capture worker reads it (pieces of at most 1 MiB, none spanning two
// captures) and every frame through frame_to_image without a target size.
// The baseline is the same captures through zlib and QImage alone: one
// inflate into a ready buffer, then wrap and convert (gzip); QImage::fromData
// and convert (PNG); wrap and convert (raw). After a warm-up, decoder and
// baseline rounds alternate; each figure is the median over at least 2 s,
// in frames per second of the process's CPU time. A format named on the
// command line (raw, png, gzip) is measured alone.
#include <zlib.h>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmora/gui/pages/screen/screencap_stream.h"
#include "velmora/gui/pages/screen/screencap_view.h"

namespace {

using velmora::gui::screencap::Bytes;
using velmora::gui::screencap::ByteView;

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int CAPTURES = 4;
constexpr std::size_t PIECE = 1048576;

QImage screen_picture(int variant) {
  QImage image(W, H, QImage::Format_RGBA8888);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, H);
  sky.setColorAt(0, QColor(20 + variant * 10, 40, 90));
  sky.setColorAt(1, QColor(10, 10, 30 + variant * 5));
  p.fillRect(image.rect(), sky);
  p.fillRect(0, 0, W, 64, QColor(24, 24, 28));         // status bar
  p.fillRect(0, H - 120, W, 120, QColor(32, 32, 36));  // navigation bar
  for (int i = 0; i < 4; ++i) {                        // flat panels
    p.fillRect(80 + i * 450, 140, 400, 300, QColor(230, 230, 235 - i * 10));
    QLinearGradient g(80 + i * 450, 480, 80 + i * 450 + 400, 480);
    g.setColorAt(0, QColor(200, 60 + i * 30, 40));
    g.setColorAt(1, QColor(40, 60, 200 - i * 20));
    p.fillRect(80 + i * 450, 480, 400, 200, g);
  }
  p.setPen(Qt::black);
  QFont font = p.font();
  font.setPixelSize(18);
  p.setFont(font);
  for (int row = 0; row < 12; ++row) {  // text-like detail
    for (int i = 0; i < 4; ++i) {
      p.drawText(96 + i * 450, 170 + row * 22,
                 QStringLiteral("Setting %1.%2  value %3 ON").arg(row).arg(i).arg((row * 37 + variant * 11) % 997));
    }
  }
  p.setPen(Qt::white);
  p.drawText(24, 42, QStringLiteral("12:%1  LTE  87%").arg(10 + variant));
  p.end();
  return image;
}

void put_le32(Bytes& out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

Bytes raw_capture(const QImage& image) {
  Bytes out;
  put_le32(out, W);
  put_le32(out, H);
  put_le32(out, 1);
  put_le32(out, 0);
  out.insert(out.end(), image.constBits(), image.constBits() + image.sizeInBytes());
  return out;
}

Bytes gzip1(const Bytes& content) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  Bytes out(deflateBound(&z, static_cast<uLong>(content.size())) + 64);
  z.next_in = const_cast<Bytef*>(content.data());
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes png_file(const QImage& image) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_RGB32).save(&buffer, "PNG");
  return Bytes(data.begin(), data.end());
}

// The pieces the worker would read: at most 1 MiB, none spanning two captures.
std::vector<ByteView> pieces_of(const std::vector<Bytes>& captures) {
  std::vector<ByteView> pieces;
  for (const auto& c : captures) {
    for (std::size_t at = 0; at < c.size(); at += PIECE)
      pieces.emplace_back(c.data() + at, std::min(PIECE, c.size() - at));
  }
  return pieces;
}

volatile std::uint64_t sink = 0;

void use(const QImage& image) {
  if (image.isNull()) throw std::runtime_error("no image");
  sink = sink + static_cast<std::uint64_t>(image.constBits()[image.sizeInBytes() / 2]);
}

// CPU seconds of this process, all its threads: on a shared machine a round
// that was preempted does not count the time it waited for a core, and a
// conversion spread over Qt's threads still counts all the work it did.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Frames per CPU second of one round.
double round_fps(const std::function<int()>& round) {
  const double start = cpu_seconds();
  const int frames = round();
  return frames / std::max(1e-9, cpu_seconds() - start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Figures {
  double decoder;
  double baseline;
};

Figures measure(const std::function<int()>& decoder, const std::function<int()>& baseline) {
  for (int i = 0; i < 3; ++i) {  // warm-up: first buffers cost page faults
    decoder();
    baseline();
  }
  std::vector<double> d, b;
  QElapsedTimer total;
  total.start();
  while (total.elapsed() < 2000 || d.size() < 5) {
    d.push_back(round_fps(decoder));
    b.push_back(round_fps(baseline));
  }
  return {median(d), median(b)};
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  using namespace velmora::gui;

  std::vector<QImage> pictures;
  std::vector<Bytes> raws, gzips, pngs;
  for (int i = 0; i < CAPTURES; ++i) {
    pictures.push_back(screen_picture(i));
    raws.push_back(raw_capture(pictures.back()));
    gzips.push_back(gzip1(raws.back()));
    pngs.push_back(png_file(pictures.back()));
  }
  const auto raw_pieces = pieces_of(raws);
  const auto gzip_pieces = pieces_of(gzips);
  const auto png_pieces = pieces_of(pngs);

  // One decoder per stream, as one worker has: every round feeds it the
  // next captures of the same endless stream.
  auto through_decoder = [](const std::vector<ByteView>& pieces) {
    auto decoder = std::make_shared<screencap::ScreencapStreamDecoder>();
    return [&pieces, decoder]() {
      int frames = 0;
      for (const auto& piece : pieces) {
        if (auto frame = decoder->feed(piece)) {
          use(frame_to_image(*frame));
          ++frames;
        }
      }
      if (frames != CAPTURES) throw std::runtime_error("the decoder lost frames");
      return frames;
    };
  };

  Bytes ready(std::size_t{W} * H * 4 + 16);
  auto gzip_baseline = [&]() {
    for (const auto& member : gzips) {
      z_stream z{};
      inflateInit2(&z, 16 + MAX_WBITS);
      z.next_in = const_cast<Bytef*>(member.data());
      z.avail_in = static_cast<uInt>(member.size());
      z.next_out = ready.data();
      z.avail_out = static_cast<uInt>(ready.size());
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
      inflateEnd(&z);
      use(QImage(ready.data() + 16, W, H, W * 4, QImage::Format_RGBX8888).convertToFormat(QImage::Format_RGB32));
    }
    return CAPTURES;
  };
  auto png_baseline = [&]() {
    for (const auto& file : pngs) {
      use(QImage::fromData(file.data(), static_cast<int>(file.size()), "PNG").convertToFormat(QImage::Format_RGB32));
    }
    return CAPTURES;
  };
  auto raw_baseline = [&]() {
    for (const auto& capture : raws) {
      use(QImage(capture.data() + 16, W, H, W * 4, QImage::Format_RGBX8888).convertToFormat(QImage::Format_RGB32));
    }
    return CAPTURES;
  };

  struct Row {
    const char* name;
    Figures figures;
    double target;
  };
  // Formats named on the command line are measured alone (for profiling one
  // path); without names, all three.
  auto wanted = [&](const char* name) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };
  std::vector<Row> rows;
  if (wanted("raw")) rows.push_back({"raw", measure(through_decoder(raw_pieces), raw_baseline), 1.6});
  if (wanted("png")) rows.push_back({"png", measure(through_decoder(png_pieces), png_baseline), 1.15});
  if (wanted("gzip")) rows.push_back({"gzip", measure(through_decoder(gzip_pieces), gzip_baseline), 1.25});
  double gzip_ratio = 0;
  for (const Row& row : rows) {
    const double ratio = row.figures.baseline / row.figures.decoder;
    if (std::strcmp(row.name, "gzip") == 0) gzip_ratio = ratio;
    std::printf("screencap %s: %.1f frames/s, baseline %.1f frames/s, ratio %.2f (target ≤ %.2f)\n", row.name,
                row.figures.decoder, row.figures.baseline, ratio, row.target);
  }
  if (wanted("gzip")) std::printf("screencap: ratio %.2f (target ≤ 1.25)\n", gzip_ratio);
  return 0;
}
