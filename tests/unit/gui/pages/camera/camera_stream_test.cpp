// The webcam's MJPEG plumbing: cutting a real ffmpeg stream split at random
// byte boundaries, the bound on an image that never ends, the writer that
// never blocks the reader, the finalizer's ceiling and the orientation.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>
#include <random>

#include "support/gui/event_wait.h"
#include "velmora/gui/pages/camera/camera_panel.h"
#include "velmora/gui/pages/camera/frame_reader.h"
#include "velmora/gui/pages/camera/record_writer.h"
#include "velmora/gui/pages/camera/recording_finalizer.h"
#include "velmora/gui/pages/camera/video_view.h"
#include "velmora/platform/process.h"

namespace velmora::gui::test {
namespace {

using namespace webcam;

// 50 images from Debian's ffmpeg as one MJPEG stream, and each image.
struct Recorded {
  QByteArray stream;
  QList<QByteArray> images;
};

const Recorded& recorded() {
  static const Recorded r = [] {
    Recorded out;
    platform::ProcessOptions po;
    po.argv = {
        "ffmpeg",    "-hide_banner", "-loglevel", "error", "-f",   "lavfi", "-i", "testsrc2=size=320x240:rate=25",
        "-frames:v", "50",           "-f",        "mjpeg", "-q:v", "6",     "-"};
    platform::RunOptions ro;
    ro.timeout = std::chrono::seconds(60);
    platform::RunResult res = platform::run(po, ro);
    out.stream = QByteArray(reinterpret_cast<const char*>(res.out.data()), static_cast<int>(res.out.size()));
    QByteArray copy = out.stream;
    out.images = cut_images(copy);
    return out;
  }();
  return r;
}

// A read function over fixed pieces; then the end of the stream.
FrameReader::ReadFn pieces_reader(QList<QByteArray> pieces) {
  struct Left {
    std::mutex lock;
    QList<QByteArray> pieces;
    int offset = 0;  // what of the first piece was read already
  };
  auto left = std::make_shared<Left>();
  left->pieces = std::move(pieces);
  return [left](int max) -> std::optional<QByteArray> {
    std::lock_guard<std::mutex> g(left->lock);
    if (left->pieces.isEmpty()) return std::nullopt;
    const QByteArray& first = left->pieces.first();
    QByteArray next = first.mid(left->offset, max);
    left->offset += next.size();
    if (left->offset >= first.size()) {
      left->pieces.removeFirst();
      left->offset = 0;
    }
    return next;
  };
}

struct Collected {
  std::mutex lock;
  QList<QByteArray> images;
  void add(const QByteArray& b) {
    std::lock_guard<std::mutex> g(lock);
    images << b;
  }
};

TEST(FrameReader, RandomPiecesReachTheRecorderByteForByte) {
  const Recorded& r = recorded();
  ASSERT_EQ(r.images.size(), 50);
  ASSERT_EQ(r.images.join(), r.stream);  // nothing between the images
  std::mt19937 rng(7);
  for (int round = 0; round < 3; ++round) {
    QList<QByteArray> pieces;
    for (int at = 0; at < r.stream.size();) {
      int n = std::uniform_int_distribution<int>(1, 9000)(rng);
      pieces << r.stream.mid(at, n);
      at += n;
    }
    auto collected = std::make_shared<Collected>();
    FrameReader reader(pieces_reader(pieces));
    reader.set_recorder([collected](const QByteArray& b) { collected->add(b); });
    reader.start();
    ASSERT_TRUE(reader.wait_finished(10000));
    EXPECT_EQ(collected->images, r.images) << "round " << round;
    EXPECT_GT(reader.frames(), 0);
    EXPECT_EQ(reader.latest_raw(), r.images.last());
    EXPECT_EQ(reader.latest_image().size(), QSize(320, 240));
  }
}

TEST(FrameReader, TwoImagesInOneReadDecodeOnlyTheNewest) {
  const Recorded& r = recorded();
  auto collected = std::make_shared<Collected>();
  FrameReader reader(pieces_reader({QByteArray("garbage") + r.images[0] + r.images[1]}));
  reader.set_recorder([collected](const QByteArray& b) { collected->add(b); });
  reader.start();
  ASSERT_TRUE(reader.wait_finished(5000));
  EXPECT_EQ(collected->images, (QList<QByteArray>{r.images[0], r.images[1]}));
  EXPECT_EQ(reader.frames(), 1);
  EXPECT_EQ(reader.latest_raw(), r.images[1]);
}

TEST(FrameReader, DamagedNewestImageKeepsThePreviousOne) {
  const Recorded& r = recorded();
  QByteArray damaged = QByteArray("\xFF\xD8", 2) + QByteArray(100, 'z') + QByteArray("\xFF\xD9", 2);
  FrameReader reader(pieces_reader({r.images[0], damaged}));
  reader.start();
  ASSERT_TRUE(reader.wait_finished(5000));
  EXPECT_EQ(reader.frames(), 1);
  EXPECT_EQ(reader.latest_raw(), r.images[0]);
}

TEST(CutImages, BoundsWhatWaitsInTheBuffer) {
  // Without any start marker only the last 512 KiB stay past 2 MiB.
  QByteArray buffer(NO_MARKER_CAP + 10, 'a');
  buffer[buffer.size() - 1] = 'b';
  EXPECT_TRUE(cut_images(buffer).isEmpty());
  EXPECT_EQ(buffer.size(), NO_MARKER_KEEP);
  EXPECT_EQ(buffer.back(), 'b');
  // The shortest image.
  buffer = QByteArray("xx\xFF\xD8\xFF\xD9yy", 8);
  EXPECT_EQ(cut_images(buffer), QList<QByteArray>{QByteArray("\xFF\xD8\xFF\xD9", 4)});
  EXPECT_EQ(buffer, QByteArray("yy"));
}

// Bytes without a start marker are searched once: the next call starts at
// the end of what was searched (the last byte, which may begin a marker),
// and a marker split between two reads, or one past a trimmed buffer, is
// still found.
TEST(CutImages, ABufferWithoutImagesIsSearchedOnce) {
  QByteArray buffer(100000, 'a');
  int resume = 0;
  EXPECT_TRUE(cut_images(buffer, &resume).isEmpty());
  EXPECT_EQ(resume, buffer.size() - 1);
  buffer += QByteArray(50000, 'b') + QByteArray("\xFF", 1);
  EXPECT_TRUE(cut_images(buffer, &resume).isEmpty());
  EXPECT_EQ(resume, buffer.size() - 1);
  buffer += QByteArray("\xD8", 1) + QByteArray("jpeg", 4) + QByteArray("\xFF\xD9", 2) + QByteArray("tail", 4);
  EXPECT_EQ(cut_images(buffer, &resume), QList<QByteArray>{QByteArray("\xFF\xD8jpeg\xFF\xD9", 8)});
  EXPECT_EQ(buffer, QByteArray("tail"));
  EXPECT_EQ(resume, buffer.size() - 1);
  // Past the bound the buffer keeps its last bytes, searched already.
  buffer += QByteArray(NO_MARKER_CAP, 'c');
  EXPECT_TRUE(cut_images(buffer, &resume).isEmpty());
  EXPECT_EQ(buffer.size(), NO_MARKER_KEEP);
  EXPECT_EQ(resume, NO_MARKER_KEEP - 1);
  buffer += QByteArray("\xFF\xD8\xFF\xD9", 4);
  EXPECT_EQ(cut_images(buffer, &resume), QList<QByteArray>{QByteArray("\xFF\xD8\xFF\xD9", 4)});
}

TEST(FrameReader, AnImageThatNeverEndsIsDroppedAndTheNextArrives) {
  const Recorded& r = recorded();
  QList<QByteArray> pieces{QByteArray("\xFF\xD8", 2)};
  for (int i = 0; i < 20; ++i) pieces << QByteArray(1 << 20, '\x11');
  pieces << r.images[3];
  auto collected = std::make_shared<Collected>();
  FrameReader reader(pieces_reader(pieces));
  reader.set_recorder([collected](const QByteArray& b) { collected->add(b); });
  reader.start();
  ASSERT_TRUE(reader.wait_finished(10000));
  EXPECT_EQ(collected->images, QList<QByteArray>{r.images[3]});
  EXPECT_EQ(reader.latest_raw(), r.images[3]);
}

TEST(PipeReader, HandsOverEveryByteInPiecesOfAtMostTheAskedSize) {
  // Far more than one read of the pipe takes at a time.
  const QByteArray& stream = recorded().stream;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("stream.mjpeg");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(stream);
  f.close();
  platform::ProcessOptions po;
  po.argv = {"cat", path.toStdString()};
  std::shared_ptr<platform::ChildProcess> child(platform::ChildProcess::start(po).release());
  FrameReader::ReadFn read = pipe_reader(child);
  QByteArray got;
  for (;;) {
    std::optional<QByteArray> piece = read(READ_CHUNK);
    if (!piece) break;
    EXPECT_LE(piece->size(), READ_CHUNK);
    got += *piece;
  }
  EXPECT_EQ(got, stream);
  child->close();
}

TEST(RecordWriter, PutToAPipeNobodyReadsNeverBlocksAndCountsDropped) {
  platform::ProcessOptions po;
  po.argv = {"sleep", "30"};
  po.stdin_mode = platform::Input::Pipe;
  po.stdout_mode = platform::Output::Null;
  po.stderr_mode = platform::Output::Null;
  std::shared_ptr<platform::ChildProcess> child(platform::ChildProcess::start(po).release());
  RecordWriter writer(RecordWriter::child_stdin(child));
  writer.start();
  const QByteArray image(256 * 1024, 'i');  // the pipe holds far less than one queue
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) writer.put(image);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_GE(writer.dropped(), 300 - 90 - 1);
  writer.close();
  child->kill();  // the blocked write fails, the writer drains and ends
  EXPECT_TRUE(writer.wait_finished(5000));
  child->close();
}

TEST(RecordWriter, QueuedImagesAreWrittenBeforeTheOutputCloses) {
  auto sink = std::make_shared<QList<QByteArray>>();
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto lock = std::make_shared<std::mutex>();
  RecordWriter::Output out;
  out.write = [sink, lock](const QByteArray& b) {
    std::lock_guard<std::mutex> g(*lock);
    *sink << b;
    return true;
  };
  out.close = [closed] { *closed = true; };
  RecordWriter writer(out);
  for (int i = 0; i < 10; ++i) writer.put(QByteArray::number(i));
  writer.close();
  writer.put("late");  // ignored once closed
  writer.start();
  ASSERT_TRUE(writer.wait_finished(5000));
  EXPECT_TRUE(*closed);
  std::lock_guard<std::mutex> g(*lock);
  ASSERT_EQ(sink->size(), 10);
  EXPECT_EQ(sink->last(), QByteArray("9"));
  EXPECT_EQ(writer.dropped(), 0);
}

TEST(RecordingFinalizer, CeilingGrowsWithTheFile) {
  EXPECT_DOUBLE_EQ(RecordingFinalizer::ceiling_for(0), 120.0);
  EXPECT_DOUBLE_EQ(RecordingFinalizer::ceiling_for(500LL * 1048576), 620.0);
}

TEST(ApplyOrientation, RotatesFirstThenMirrors) {
  // 2 x 1: red left, blue right.
  QImage img(2, 1, QImage::Format_RGB32);
  img.setPixel(0, 0, qRgb(255, 0, 0));
  img.setPixel(1, 0, qRgb(0, 0, 255));
  QImage r = apply_orientation(img, 90, false);
  ASSERT_EQ(r.size(), QSize(1, 2));
  EXPECT_EQ(QColor(r.pixel(0, 0)), QColor(255, 0, 0));  // clockwise: the left edge goes to the top
  QImage m = apply_orientation(img, 0, true);
  EXPECT_EQ(QColor(m.pixel(0, 0)), QColor(0, 0, 255));
  // 90° then flip of a 3 x 2 image with one marked corner.
  QImage c(3, 2, QImage::Format_RGB32);
  c.fill(Qt::black);
  c.setPixel(0, 0, qRgb(0, 255, 0));  // top left
  QImage rf = apply_orientation(c, 90, true);
  ASSERT_EQ(rf.size(), QSize(2, 3));
  // Rotation puts the top-left corner top right; the mirror brings it back left.
  EXPECT_EQ(QColor(rf.pixel(0, 0)), QColor(0, 255, 0));
  EXPECT_TRUE(apply_orientation(QImage(), 90, true).isNull());
}

}  // namespace
}  // namespace velmora::gui::test
