// The screen through `velmora` and Debian's adb against simulated devices:
// screenshots (also down the capture ladder), the display list, the capture
// stream decoded frame by frame, and recordings.
#include <gtest/gtest.h>
#include <signal.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "simdevice/sim_fixture.h"
#include "support/sim_handler.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/platform/process.h"

using namespace velmora;
using velmora::test::RunResult;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks captures by decoding the bytes that come back. Small readers for big-endian and
// little-endian numbers feed the PNG, gzip and raw-frame checkers, which report where one frame
// ends so that a stream can be cut into frames. The fixture gives each test its own home and
// output directory, runs the program against a simulated device, and also offers a handler for
// tests that open a stream directly. For streams, read_stream() gathers bytes up to a size or a
// time limit, and the test then splits and checks them.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each byte passes through uint8_t first, since a signed char such as 0x89 would otherwise extend
// its sign over the upper bits. The caller must make sure that four bytes exist at `at`.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}
// For the raw frame header, where a width of 1280 is stored as 00 05 00 00.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

// The length of one complete PNG at the start of `b` (signature to the end
// of IEND, every chunk's CRC checked), or 0.
std::size_t png_length(const std::string& b) {
  if (b.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return 0;
  std::size_t at = 8;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 bytes
  // plus its data. IEND has no data and takes just 12.
  while (at + 12 <= b.size()) {
    const std::uint32_t len = be32(b, at);
    if (at + 12 + len > b.size()) return 0;
    const std::string type = b.substr(at + 4, 4);
    // A PNG chunk's CRC covers the type and the data but not the length field, hence the start at
    // 4 and the count of len + 4.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(b.data() + at + 4), len + 4);
    if (crc != be32(b, at + 8 + len)) return 0;
    at += 12 + len;
    // Bytes after IEND are not looked at, so the result is also the offset of the next image in a
    // stream.
    if (type == "IEND") return at;
  }
  return 0;
}

struct Size {
  std::uint32_t w = 0, h = 0;
};
// IHDR comes first: 8 signature bytes, 4 of length and 4 of type put the width at 16 and the
// height at 20. Call it only on data of at least 24 bytes.
Size png_size(const std::string& png) { return {be32(png, 16), be32(png, 20)}; }

// One gzip member from `b`: its decompressed bytes and its length; length 0
// when `b` does not hold a whole member.
std::pair<std::string, std::size_t> gunzip_member(const std::string& b) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data()));
  z.avail_in = static_cast<uInt>(b.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  // inflate gives Z_OK while it makes progress. The loop ends with Z_STREAM_END at the end of the
  // member, with an error on damaged data, or with Z_BUF_ERROR when the input stops in the middle
  // of a member.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // zlib stops right after the member's trailer, so what is left in avail_in belongs to the next
  // member and `used` is where that one starts.
  const std::size_t used = b.size() - z.avail_in;
  inflateEnd(&z);
  // Partial output is dropped, so a length of 0 tells the caller to fetch more and decode the
  // member again from its start.
  return rc == Z_STREAM_END ? std::make_pair(out, used) : std::make_pair(std::string(), std::size_t(0));
}

// A raw capture of Android 10+: width, height, format 1..5, colour space, pixels.
bool raw_frame_ok(const std::string& f, Size expect) {
  // The header reads below need all 16 bytes.
  if (f.size() < 16) return false;
  const Size s{le32(f, 0), le32(f, 4)};
  // Only format 1, with four bytes a pixel, passes. For 1280x480 the frame must be exactly 16 +
  // 1280 * 480 * 4 = 2457616 bytes, so a missing or extra byte fails.
  return s.w == expect.w && s.h == expect.h && le32(f, 8) == 1 && f.size() == 16 + std::size_t(s.w) * s.h * 4;
}

class CaptureE2E : public velmora::test::SimDeviceTest {
 protected:
  void SetUp() override {
    SimDeviceTest::SetUp();
    home_ = velmora::test::make_temp_dir("home");
    dir_ = velmora::test::make_temp_dir("out");
  }
  // Runs the program to its end against the fixture's own adb server and this one device, with
  // HOME pointing at the test's directory instead of the user's.
  RunResult velmora(const test::SimDevice& dev, std::vector<std::string> words, double timeout = 60) {
    std::vector<std::string> argv = {VELMORA_BIN, "-s", dev.serial(), "--adb-port",
                                     std::to_string(sim().server_port())};
    argv.insert(argv.end(), words.begin(), words.end());
    return velmora::test::run_program(argv, nullptr, timeout, {"HOME=" + home_, "VELMORA_AUTO_FETCH=0"});
  }
  // A profile file: a shipped profile with some keys replaced.
  static std::string profile_with(const std::string& name, const nlohmann::json& changes) {
    // update() replaces top-level keys whole: a "faults" list given here takes the place of the
    // profile's list and is not appended to it.
    return test::SimFixture::profile_with(name, [&](nlohmann::json& p) { p.update(changes); });
  }
  std::shared_ptr<ADBHandler> handler(const test::SimDevice& dev) { return test::sim_handler(sim(), dev); }
  std::string home_, dir_;
};

// Returns early at the end of the stream or at the time limit, so the result can be shorter than
// `want` and callers check its size. It can also be longer; surplus bytes are handed back and not
// kept for a later call, so a caller that reads again must append.
std::string read_stream(platform::ChildProcess& child, std::size_t want, std::chrono::seconds limit = 30s) {
  platform::Bytes got;
  const auto until = std::chrono::steady_clock::now() + limit;
  // The short wait on each read lets the deadline be checked even while the stream is silent.
  while (got.size() < want && std::chrono::steady_clock::now() < until)
    if (child.read(platform::Stream::Stdout, got, platform::Millis(200)) == platform::ReadStatus::Eof) break;
  return std::string(got.begin(), got.end());
}

}  // namespace

TEST_F(CaptureE2E, ScreenshotsOfTheMainAndAnotherDisplay) {
  auto& dev = sim().start_device("headunit");
  // Nothing here creates the shots directory, so the program has to.
  const std::string main = dir_ + "/shots/main.png";
  RunResult r = velmora(dev, {"screenshot", main});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saved " + main + "\n");
  const std::string png = slurp(main);
  ASSERT_EQ(png_length(png), png.size());
  EXPECT_EQ(png_size(png).w, 1920u);
  EXPECT_EQ(png_size(png).h, 720u);

  const std::string second = dir_ + "/two.png";
  r = velmora(dev, {"screenshot", second, "--display", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string png2 = slurp(second);
  ASSERT_EQ(png_length(png2), png2.size());
  EXPECT_EQ(png_size(png2).w, 1280u);
  EXPECT_EQ(png_size(png2).h, 480u);
  bool physical = false;
  // The user names display 2, but the capture must be asked for by that display's long physical
  // id. The recorded commands show whether the translation took place.
  for (const auto& c : dev.shell_commands())
    if (c.find("-d") != std::string::npos && c.find("4630946650788219010") != std::string::npos) physical = true;
  EXPECT_TRUE(physical) << "the capture did not use the physical id";

  r = velmora(dev, {"screenshot", dir_ + "/bad.png", "--display", "99"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("ERROR: screencap did not produce a PNG on this device (m1: 0 bytes;"), std::string::npos)
      << r.err;
}

TEST_F(CaptureE2E, WithoutExecOutTheLadderFallsBackAndRepairsLineEndings) {
  // An old device whose exec service gives nothing and whose shell runs
  // commands on a terminal.
  auto& dev = sim().start_device(
      profile_with("old", {{"legacy_shell_pty", true}, {"faults", {{{"match", "^'screencap'"}, {"stdout", ""}}}}}));
  // The fault pattern begins with a quote character, so it does not match this unquoted command.
  // The image is written to a file on the device and never crosses the terminal, which makes it a
  // true reference.
  ASSERT_EQ(sim().adb(dev, {"shell", "screencap -p /data/local/tmp/ref.png"}).exit_code, 0);
  const std::string reference = slurp(dev.sandbox() + "/data/local/tmp/ref.png");
  ASSERT_GT(png_length(reference), 0u);
  const RunResult mangled = sim().adb(dev, {"shell", "screencap", "-p"});
  ASSERT_NE(mangled.out, reference);  // the terminal really rewrote the line feeds
  // Each line feed gained a carriage return, so the 8-byte PNG signature has grown to 10 bytes.
  ASSERT_EQ(mangled.out.substr(0, 10), std::string("\x89PNG\r\r\n\x1a\r\n", 10));

  const std::string out = dir_ + "/old.png";
  const RunResult r = velmora(dev, {"screenshot", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Equality with the reference shows that only the added carriage returns were removed and that
  // those belonging to the image survived.
  EXPECT_EQ(slurp(out), reference);
}

TEST_F(CaptureE2E, DisplaysJsonListsThePhysicalIdsExactly) {
  auto& dev = sim().start_device("headunit");
  const RunResult r = velmora(dev, {"displays", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], 0);
  EXPECT_EQ(list[1]["id"], 2);
  EXPECT_EQ(list[2]["id"], 3);
  EXPECT_EQ(list[1]["size"], "1280x480");
  EXPECT_EQ(list[1]["name"], "Instrument Cluster");
  EXPECT_EQ(list[1]["unique_id"], "local:4630946650788219010");
  // The id lies far above 2^53. Doubles of this size are 1024 apart, so a trip through floating
  // point would change it.
  EXPECT_EQ(list[1]["physical_id"].get<std::uint64_t>(), 4630946650788219010ULL);
  // Looks at the printed digits themselves, without a JSON parser in between. This id is only 256
  // above the other one, less than one step of a double.
  EXPECT_NE(r.out.find("\"physical_id\": 4630946650788219266"), std::string::npos) << r.out;

  const RunResult text = velmora(dev, {"displays", "--method", "adb"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(
      text.out,
      "  0    1920x720  Built-in Screen\n  2    1280x480  Instrument Cluster\n  3   1920x1080  Passenger Display\n");
}

TEST_F(CaptureE2E, CaptureStreamDecodesFrameByFrameInEveryFormat) {
  auto& dev = sim().start_device("headunit");
  auto h = handler(dev);
  h->connect().unwrap();
  const QString cluster = QStringLiteral("4630946650788219010");
  const Size size{1280, 480};
  // 2457616 bytes for this display: raw frames have a fixed size, so the stream can be cut by
  // length alone.
  const std::size_t raw_len = 16 + std::size_t(size.w) * size.h * 4;
  {
    auto child = h->open_screencap_stream(cluster, 20.0, QStringLiteral("raw")).unwrap();
    const std::string b = read_stream(*child, 2 * raw_len);
    ASSERT_GE(b.size(), 2 * raw_len);
    EXPECT_TRUE(raw_frame_ok(b.substr(0, raw_len), size));
    // The second frame shows that nothing stands between frames; a single stray byte would shift
    // its header.
    EXPECT_TRUE(raw_frame_ok(b.substr(raw_len, raw_len), size));
    child->close();
  }
  {
    auto child = h->open_screencap_stream(cluster, 20.0, QStringLiteral("gzip")).unwrap();
    // Compressed frames have no size known in advance, so this is only a first helping.
    std::string b = read_stream(*child, 200000, 10s);
    int frames = 0;
    // `at` is the start of the next member. It moves only after a whole one was decoded, so an
    // incomplete member is tried again with more data.
    for (std::size_t at = 0; frames < 2;) {
      auto [frame, used] = gunzip_member(b.substr(at));
      if (used == 0) {
        // Asks for somewhat more than is already held, so the buffer about doubles each round and
        // there are few repeated decodes.
        b += read_stream(*child, b.size() + 100000, 5s).substr(0);
        ASSERT_LT(b.size(), 50u * 1000 * 1000);
        continue;
      }
      EXPECT_TRUE(raw_frame_ok(frame, size));
      at += used;
      ++frames;
    }
    child->close();
  }
  {
    // No display id means the main display, which the width of 1920 below confirms.
    auto child = h->open_screencap_stream(std::nullopt, 20.0, QStringLiteral("png")).unwrap();
    std::string b;
    std::size_t first = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      b = b + read_stream(*child, 1, 1s);
      first = png_length(b);
      // The first image's length locates the second, and reading goes on until both are whole or
      // 20 seconds have passed.
      if (first && png_length(b.substr(first))) break;
    }
    ASSERT_GT(first, 0u);
    const std::string second = b.substr(first);
    ASSERT_EQ(png_length(second.substr(0, png_length(second))), png_length(second));
    EXPECT_EQ(png_size(second).w, 1920u);
    child->close();
  }
}

TEST_F(CaptureE2E, ThreeFailedCapturesEndTheStreamWithTheMarker) {
  auto& dev = sim().start_device("headunit");
  auto h = handler(dev);
  h->connect().unwrap();
  for (const char* fmt : {"raw", "gzip"}) {
    auto child = h->open_screencap_stream(QStringLiteral("12345"), 20.0, QString::fromLatin1(fmt)).unwrap();
    // A megabyte is far more than a failing capture sends, so this normally returns because the
    // stream ended, and the child can then be waited for.
    std::string b = read_stream(*child, 1 << 20, 20s);
    const auto code = child->wait(platform::Millis(10000));
    ASSERT_TRUE(code.has_value()) << fmt;
    const std::string marker = "VELMORA-SCREENCAP-ERROR: Unable to get handle for display 12345\n";
    ASSERT_GE(b.size(), marker.size()) << fmt;
    // Compared from the end, since the marker must be the last thing sent whatever came before it.
    // It is plain text in the gzip stream too.
    EXPECT_EQ(b.substr(b.size() - marker.size()), marker) << fmt;
  }
  // The device loop's own status, through the shell protocol.
  const QString script =
      velmora::capture::screencap_stream_script(QStringLiteral("12345"), 0.05, QStringLiteral("auto"));
  // Run without the handler, so the exit code seen is the script's own and not that of a wrapping
  // process.
  const RunResult r = sim().adb(dev, {"shell", script.toStdString()});
  EXPECT_EQ(r.exit_code, 3);
}

TEST_F(CaptureE2E, RecordWithATimeLimitPullsACompleteFile) {
  auto& dev = sim().start_device("headunit");
  const std::string out = dir_ + "/rec/clip.mp4";
  const RunResult r = velmora(dev, {"record", out, "--time-limit", "2", "--size", "1280x720", "--bit-rate", "4M"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Saved " + out + "\n");
  // The escaped bytes are the UTF-8 ellipsis. The notice goes to stderr, so stdout carries only
  // the line with the saved path.
  EXPECT_NE(r.err.find("Recording\xe2\x80\xa6 press Ctrl+C to stop early."), std::string::npos) << r.err;
  const std::string video = slurp(out);
  ASSERT_GT(video.size(), 100u);
  // An MP4 box starts with a 4-byte length and then its type, so the type of the first box is at
  // offset 4.
  EXPECT_EQ(video.substr(4, 4), "ftyp");
  // The explicit length keeps the leading zero bytes and cuts the literal after "velmora-". That
  // is one 16-byte box: the length 0x10, the type moov and 8 bytes of content. A copy that was cut
  // short would not end with it.
  EXPECT_EQ(video.substr(video.size() - 16), std::string("\x00\x00\x00\x10moovvelmora-end", 16));
  // Nothing is left on the device.
  for (const auto& e : fs::directory_iterator(dev.sandbox() + "/storage/emulated/0"))
    EXPECT_EQ(e.path().filename().string().rfind("velmora_rec_", 0), std::string::npos) << e.path();
  for (const auto& e : fs::directory_iterator(dev.sandbox() + "/data/local/tmp"))
    EXPECT_EQ(e.path().filename().string().find("screenrecord"), std::string::npos) << e.path();
}

TEST_F(CaptureE2E, EmptyRecordingIsAnErrorAndTheDeviceCopyStays) {
  auto& dev = sim().start_device(profile_with("headunit", {{"screenrecord_empty", true}}));
  const RunResult r = velmora(dev, {"record", dir_ + "/empty.mp4", "--time-limit", "1"});
  EXPECT_EQ(r.exit_code, 1);
  const std::string prefix = "ERROR: adb reported success but the recording is empty; the device copy remains at ";
  const auto at = r.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << r.err;
  // The path is taken from the message, up to the end of its line, so the test also proves that
  // the message names a file that exists.
  std::string device_file = r.err.substr(at + prefix.size());
  device_file = device_file.substr(0, device_file.find('\n'));
  ASSERT_EQ(device_file.rfind("/sdcard/", 0), 0u) << device_file;
  // Dropping the 8 characters of "/sdcard/" leaves a name relative to shared storage, which the
  // sandbox keeps under storage/emulated/0.
  EXPECT_TRUE(fs::exists(dev.sandbox() + "/storage/emulated/0/" + device_file.substr(8))) << device_file;
}

TEST_F(CaptureE2E, ContinuousRecordingSavesNamedPartsUntilCtrlC) {
  // With a cap of one second per recording, the program has to start new parts within the test's
  // time.
  auto& dev = sim().start_device(profile_with("headunit", {{"screenrecord_cap_s", 1}}));
  const std::string out = dir_ + "/drive.mp4";
  // Started as a child and not through velmora(), which waits for the end: this run goes on until
  // it is interrupted.
  platform::ProcessOptions po;
  po.argv = {VELMORA_BIN, "-s", dev.serial(),  "--adb-port", std::to_string(sim().server_port()),
             "record",    out,  "--continuous"};
  po.env_set = {{"HOME", home_}, {"VELMORA_AUTO_FETCH", "0"}};
  po.stderr_mode = platform::Output::Pipe;
  auto child = platform::ChildProcess::start(po);
  platform::Bytes err;
  const auto until = std::chrono::steady_clock::now() + 40s;
  const std::string second_saved = "Recording saved: " + dir_ + "/drive-part02.mp4";
  // Each part is reported as soon as it is saved.
  while (std::chrono::steady_clock::now() < until &&
         std::string(err.begin(), err.end()).find(second_saved) == std::string::npos)
    child->read(platform::Stream::Stderr, err, platform::Millis(200));
  ASSERT_NE(std::string(err.begin(), err.end()).find(second_saved), std::string::npos)
      << std::string(err.begin(), err.end());
  // The report must come after the file is in place, so it has to exist already while the program
  // is still recording.
  EXPECT_TRUE(fs::exists(dir_ + "/drive-part02.mp4"));
  // Sent only once the second part is saved, so at least two complete parts are certain.
  child->interrupt();
  platform::Bytes out_bytes;
  // Stdout is read to its end before waiting, because a child blocked on a full pipe would never
  // exit.
  while (child->read(platform::Stream::Stdout, out_bytes, platform::Millis(500)) != platform::ReadStatus::Eof) {
  }
  const auto code = child->wait(platform::Millis(20000));
  ASSERT_TRUE(code.has_value());
  // Ctrl+C is the normal way to end a continuous recording, so it must not count as a failure.
  EXPECT_EQ(*code, 0) << std::string(err.begin(), err.end());
  const std::string stdout_text(out_bytes.begin(), out_bytes.end());
  // Only the beginning is compared, since a third part may have been under way at the interrupt.
  // The first part keeps the name as given and numbering starts with -part02.
  EXPECT_EQ(stdout_text.rfind("Saved " + out + "\nSaved " + dir_ + "/drive-part02.mp4\n", 0), 0u) << stdout_text;
  for (const auto& part : {out, dir_ + "/drive-part02.mp4"}) {
    const std::string video = slurp(part);
    ASSERT_GT(video.size(), 16u) << part;
    EXPECT_EQ(video.substr(video.size() - 16), std::string("\x00\x00\x00\x10moovvelmora-end", 16)) << part;
  }
}
