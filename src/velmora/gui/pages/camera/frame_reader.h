#pragma once
// The webcam's MJPEG reader: cuts the stream into whole JPEG images and
// decodes only the newest, off the UI thread. The reader is a std::thread
// owned by shared state: its handle may go at any time, and a pipe is closed
// only after its reader has ended.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::platform {
class ChildProcess;
class TcpClient;
}  // namespace velmora::platform

namespace velmora::gui::webcam {

inline constexpr int READ_CHUNK = 16384;
inline constexpr int NO_MARKER_CAP = 2097152;       // without a start marker...
inline constexpr int NO_MARKER_KEEP = 524288;       // ...keep only the last 512 KiB
inline constexpr int PARTIAL_IMAGE_CAP = 16777216;  // an image unfinished after 16 MiB is dropped

// Cuts whole JPEG images (FF D8 ... FF D9) off the front of `buffer`, in
// order, bounding what waits in it. `resume` (kept by the caller between
// calls, who only appends to the buffer in between) remembers how far the
// buffer was already searched, for a waiting image's end or for the next
// start, so that a large image or a stream without images arriving in small
// reads is scanned once.
QList<QByteArray> cut_images(QByteArray& buffer, int* resume = nullptr);

class FrameReader {
 public:
  // Takes a maximum byte count; returns data, empty bytes (nothing yet: the
  // reader sleeps 5 ms and asks again) or nothing (end of stream). Runs on
  // the reader's thread; what it reads from stays alive while it runs.
  using ReadFn = std::function<std::optional<QByteArray>(int max_bytes)>;
  using Recorder = std::function<void(const QByteArray& image)>;

  explicit FrameReader(ReadFn read);
  // Stops the reader and lets its thread end by itself.
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  void start();
  // The thread ends after the read under way returns.
  void stop();
  bool running() const;
  // Waits up to `ms` for the thread to end; true when it did.
  bool wait_finished(int ms) const;

  QImage latest_image() const;
  QByteArray latest_raw() const;
  // How many times a newer image was decoded and published.
  long long frames() const;
  // Receives every whole image from the next batch on (nothing: detach).
  void set_recorder(Recorder recorder);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The read function over a capture process's standard output: at most the
// asked number of bytes per call, none of the pipe's bytes lost.
FrameReader::ReadFn pipe_reader(std::shared_ptr<platform::ChildProcess> process);

// The read function over a connected socket (1 s read limit: empty data).
FrameReader::ReadFn socket_reader(std::shared_ptr<platform::TcpClient> socket);

// Waits for the terminated capture process and the reader to end, on its
// own thread ("webcam-reap").
void reap_stream(std::shared_ptr<platform::ChildProcess> process, std::shared_ptr<FrameReader> reader);

}  // namespace velmora::gui::webcam
