// ffmpeg provisioning and the camera listing: the listing parser and the
// capture vector as tables, the managed copy's checks, and the Windows
// download against the loopback HTTP server with the Windows profile forced.
#include "velmora/camera/ffmpeg_tools.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <thread>

#include "support/core_test_util.h"
#include "support/toolsdl_fixtures.h"
#include "support/video_nodes.h"
#include "velmora/platform/system.h"
#include "velmora/state/settings.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace velmora::test {
namespace {

namespace ft = ffmpeg_tools;

// ---- the listing parser ----

struct ListingCase {
  // Becomes the last part of the test's name, so it may hold only letters and digits, and no two
  // cases may share it.
  const char* name;
  const char* text;
  // The expected names in the order of the text; the comparison is exact, so an extra entry fails
  // too.
  QStringList cameras;
};

class ParseListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ParseListing, YieldsTheCamerasInOrder) {
  EXPECT_EQ(ft::parse_dshow_devices(QString::fromUtf8(GetParam().text)), GetParam().cameras);
}

// Two forms of listing are covered. In the old one a heading decides whether the quoted names
// below it are cameras; in the new one a tag on each line does, where "(video)" and "(none)" count
// and "(audio)" does not. A tag beats the heading: "Headset" (audio) is dropped inside the video
// section. An untagged name with no heading before it is dropped as well, and so are alternative
// names and names that are device monikers. A repeated name keeps its first place.
INSTANTIATE_TEST_SUITE_P(
    Listings, ParseListing,
    ::testing::Values(
        ListingCase{"OldFormWithHeadings",
                    "[dshow @ 0a] DirectShow video devices (some may be both video and audio devices)\n"
                    "[dshow @ 0a]  \"USB Camera\"\n"
                    "[dshow @ 0a]     Alternative name \"@device_pnp_\\\\?\\usb#vid\"\n"
                    "[dshow @ 0a]  \"OBS Virtual Camera\"\n"
                    "[dshow @ 0a] DirectShow audio devices\n"
                    "[dshow @ 0a]  \"Microphone (USB Audio)\"\n",
                    {"USB Camera", "OBS Virtual Camera"}},
        ListingCase{"NewFormTagsEachLine",
                    "[dshow @ 0b] \"Integrated Camera\" (video)\n"
                    "[dshow @ 0b]   Alternative name \"@device_pnp_x\"\n"
                    "[dshow @ 0b] \"Virtual Cam\" (none)\n"
                    "[dshow @ 0b] \"Mic\" (audio)\n"
                    "[dshow @ 0b] \"Untagged\"\n",
                    {"Integrated Camera", "Virtual Cam"}},
        ListingCase{"AudioInsideTheVideoSection",
                    "DirectShow video devices\n \"Cam A\"\n \"Headset\" (audio)\n \"Cam B\" (video)\n",
                    {"Cam A", "Cam B"}},
        ListingCase{
            "DeviceMonikerAsName", "DirectShow video devices\n \"@device_sw_{860BB310}\"\n \"Real\"\n", {"Real"}},
        ListingCase{"DuplicatesKeepTheFirst",
                    "\"Cam\" (video)\n\"Other\" (none)\n\"Cam\" (video)\nDirectShow VIDEO devices\n \"Other\"\n",
                    {"Cam", "Other"}},
        ListingCase{
            "HeadingsIgnoreCase", "directshow VIDEO devices\n \"X\"\nDIRECTSHOW audio DEVICES\n \"Y\"\n", {"X"}},
        ListingCase{"EmptyText", "", {}},
        ListingCase{"WindowsLineEndings", "\"Cam\" (video)\r\n\"Mic\" (audio)\r\n", {"Cam"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the capture vector ----

TEST(LocalCaptureArgs, RateGoesBeforeTheInputAndAfterTheScale) {
  // The rate appears twice on purpose: -framerate before -i asks the camera for it, and -r after
  // the filter sets it for the output. ffmpeg applies options to the next file named, so moving
  // either would change its meaning. The size 1280:720 and the quality 6 are defaults. The quotes
  // in the camera's name go through unescaped, because the arguments are a list and no shell reads
  // them.
  ft::CaptureOptions o;
  o.frame_rate = 30;
  const QStringList a = ft::local_capture_args(QStringLiteral("/x/ffmpeg"), QStringLiteral("My \"Cam\""), o);
  EXPECT_EQ(a, (QStringList{"/x/ffmpeg",
                            "-hide_banner",
                            "-loglevel",
                            "error",
                            "-fflags",
                            "nobuffer",
                            "-flags",
                            "low_delay",
                            "-thread_queue_size",
                            "512",
                            "-f",
                            "dshow",
                            "-rtbufsize",
                            "64M",
                            "-framerate",
                            "30",
                            "-i",
                            "video=My \"Cam\"",
                            "-an",
                            "-vf",
                            "scale=1280:720",
                            "-r",
                            "30",
                            "-flush_packets",
                            "1",
                            "-f",
                            "mjpeg",
                            "-q:v",
                            "6",
                            "-"}));
}

TEST(LocalCaptureArgs, NativeModeHasNoRateAndSizeIsPassedThrough) {
  ft::CaptureOptions o;
  // No rate means that the camera runs at its own, so both the input and the output switch must
  // go.
  o.frame_rate.reset();
  o.width = 640;
  o.height = 480;
  o.quality = 4;
  const QStringList a = ft::local_capture_args(QStringLiteral("ffmpeg"), QStringLiteral("Cam"), o);
  EXPECT_FALSE(a.contains(QStringLiteral("-framerate")));
  EXPECT_FALSE(a.contains(QStringLiteral("-r")));
  // A missing switch would give index -1, and the next check would then read element 0, the
  // program's name.
  ASSERT_GE(a.indexOf(QStringLiteral("-vf")), 0);
  EXPECT_EQ(a.at(a.indexOf(QStringLiteral("-vf")) + 1), QStringLiteral("scale=640:480"));
  EXPECT_EQ(a.at(a.indexOf(QStringLiteral("-q:v")) + 1), QStringLiteral("4"));
  EXPECT_EQ(a.last(), QStringLiteral("-"));
}

// ---- provisioning ----

std::string fake_exe(const std::string& tag) { return "MZ fake ffmpeg " + tag + std::string(300000, 'x'); }

// Gives each test an empty tool cache, a search path without ffmpeg and no address or pin from
// outside. Tests then choose the profile with use_windows and the download with serve_archive, and
// run the provisioning through ensure or error_of.
class FfmpegProvisioning : public ToolCacheTest {
 protected:
  void SetUp() override {
    // Has to come first, as the home folder used below is set up by the base class.
    ToolCacheTest::SetUp();
    // No ffmpeg on the search path: Debian's would be found first.
    empty_path = home + "/empty-path";
    QDir().mkpath(QString::fromStdString(empty_path));
    path_env = std::make_unique<ScopedEnv>("PATH", empty_path);
    url_env = std::make_unique<ScopedEnv>(ft::URL_ENV, std::nullopt);
    sha_env = std::make_unique<ScopedEnv>(ft::SHA256_ENV, std::nullopt);
  }
  void TearDown() override {
    // This override is held by the tools themselves and not by a ScopedEnv, so it has to be
    // cleared by hand or the next test would see it.
    ft::set_default_archive_for_tests(std::nullopt);
    sha_env.reset();
    url_env.reset();
    path_env.reset();
    ToolCacheTest::TearDown();
  }
  // Downloads happen only under this profile; tests that leave it out check the lookup alone or
  // the refusal to download.
  void use_windows() { platform::set_os_profile_for_tests(platform::windows_os_profile()); }
  // Serves a zip holding x/bin/ffmpeg.exe and points VELMORA_FFMPEG_URL at it
  // with the executable's pin.
  void serve_archive(const std::string& exe, HttpRoute route_template = {}, bool pin = true) {
    std::string zip = make_zip({{"x/README.txt", "readme"}, {"x/bin/ffmpeg.exe", exe}});
    // Only the body is replaced. A chunk size, delay or announced length set by the caller stays
    // in force.
    route_template.body = zip;
    server->set_route("/ffmpeg.zip", route_template);
    url = std::make_unique<ScopedEnv>(ft::URL_ENV, server->url("/ffmpeg.zip"));
    // The pin is the digest of the executable inside, not of the zip. A test that passes false for
    // pin either sets another digest itself or checks that the download is refused.
    if (pin) sha = std::make_unique<ScopedEnv>(ft::SHA256_ENV, sha256_hex(exe));
  }
  QStringList part_files() const {
    // Hidden files are included, so that a leftover with a leading dot would be noticed too.
    return QDir(ft::managed_dir()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
  }
  QString ensure(QStringList* lines, const ft::CancelFn& cancel = {}) {
    return ft::ensure_local_ffmpeg([lines](const QString& l) { lines->append(l); }, cancel);
  }
  // Turns a failure into its message. An unexpected success gives "no error", which then fails the
  // caller's text check with a readable reason.
  std::string error_of(const ft::CancelFn& cancel = {}) {
    QStringList lines;
    try {
      ensure(&lines, cancel);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }

  std::string empty_path;
  std::unique_ptr<ScopedEnv> path_env, url_env, sha_env, url, sha;
};

TEST_F(FfmpegProvisioning, WindowsDownloadInstallsThePinnedExecutable) {
  use_windows();
  const std::string exe = fake_exe("a");
  serve_archive(exe);
  QStringList lines;
  const QString path = ensure(&lines);
  // The path returned is the managed copy, so the file has already been moved from its part name
  // to its final one.
  EXPECT_EQ(path, ft::managed_exe());
  EXPECT_EQ(read_file(path), exe);
  const QString digest = QString::fromStdString(sha256_hex(exe));
  // The record is the digest of the executable followed by a line feed; later calls compare the
  // managed copy with it.
  EXPECT_EQ(QString::fromStdString(read_file(ft::managed_record())), digest + "\n");
  EXPECT_TRUE(lines.contains(QStringLiteral("Downloading ffmpeg (one-time, ~160 MB — please wait)…")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Extracting ffmpeg…")));
  // Only the first 16 of the 64 hex digits are shown to the user.
  EXPECT_EQ(lines.last(), QStringLiteral("ffmpeg ready (SHA-256 %1…)").arg(digest.left(16)));
  EXPECT_TRUE(part_files().isEmpty()) << part_files().join(' ').toStdString();
  // The request carried the product's User-Agent.
  ASSERT_EQ(server->count("/ffmpeg.zip"), 1u);
  EXPECT_EQ(server->requests().back().header("user-agent"), "velmora");
  // A second call uses the managed copy without downloading.
  EXPECT_EQ(ensure(&lines), path);
  EXPECT_EQ(server->count("/ffmpeg.zip"), 1u);
}

TEST_F(FfmpegProvisioning, ProgressLinesEveryFiveMegabytesWithThePercentage) {
  use_windows();
  std::string exe = "MZ";
  // The archive has to stay larger than 5 MB for a first progress line. The product below wraps at
  // 32 bits, so its digits keep changing; a run of one letter, as in fake_exe, could shrink to
  // almost nothing.
  exe.reserve(12 << 20);
  for (int i = 0; exe.size() < (12u << 20); ++i) exe += std::to_string(i * 2654435761u);  // poorly compressible
  HttpRoute r;
  // At this size 20 chunks make 5 MB, so the first line can fall exactly on the mark.
  r.chunk_size = 256 * 1024;
  serve_archive(exe, r);
  QStringList lines;
  ensure(&lines);
  QStringList progress = lines.filter(QRegularExpression(QStringLiteral("^Downloading ffmpeg… \\d+ MB")));
  // Stops here when there is no progress line, since first() on an empty list is not allowed.
  ASSERT_FALSE(progress.isEmpty()) << lines.join('\n').toStdString();
  EXPECT_TRUE(progress.first().contains(QRegularExpression(QStringLiteral("^Downloading ffmpeg… 5 MB \\(\\d+%\\)$"))))
      << progress.first().toStdString();
}

TEST_F(FfmpegProvisioning, ShortBodyIsTruncatedAndInstallsNothing) {
  use_windows();
  const std::string exe = fake_exe("b");
  // Built only for its size. The archive that is served also holds a README entry and is therefore
  // a little larger than this one; the extra 1000 bytes keep the announced length above the real
  // one all the same.
  std::string zip = make_zip({{"x/bin/ffmpeg.exe", exe}});
  HttpRoute r;
  r.announce_length = zip.size() + 1000;
  serve_archive(exe, r);
  const std::string err = error_of();
  EXPECT_NE(err.find("Couldn't download ffmpeg (download truncated ("), std::string::npos) << err;
  // The message gives the announced total next to what arrived, and then tells the user how to
  // install ffmpeg by hand.
  EXPECT_NE(err.find(" of " + std::to_string(zip.size() + 1000) + " bytes)). Install ffmpeg"), std::string::npos)
      << err;
  EXPECT_FALSE(QFileInfo::exists(ft::managed_exe()));
  EXPECT_TRUE(part_files().isEmpty());
}

TEST_F(FfmpegProvisioning, ExecutableThatMissesThePinIsNeverInstalled) {
  use_windows();
  serve_archive(fake_exe("c"), {}, false);
  // The archive itself is whole and holds an executable, so the differing digest is the only thing
  // that can stop the install.
  sha = std::make_unique<ScopedEnv>(ft::SHA256_ENV, sha256_hex("something else"));
  const std::string err = error_of();
  EXPECT_NE(err.find("not the pinned " + sha256_hex("something else")), std::string::npos) << err;
  EXPECT_FALSE(QFileInfo::exists(ft::managed_exe()));
  // A record without its executable would be just as wrong as the reverse, so both must be
  // missing.
  EXPECT_FALSE(QFileInfo::exists(ft::managed_record()));
  EXPECT_TRUE(part_files().isEmpty());
}

TEST_F(FfmpegProvisioning, DefaultArchiveIsCheckedAgainstItsDigestBeforeExtraction) {
  use_windows();
  const std::string exe = fake_exe("d");
  std::string zip = make_zip({{"x/bin/ffmpeg.exe", exe}});
  // This route is reached through the default archive, not through the variable, and there the
  // digest covers the zip as a whole instead of the executable.
  server->set_route("/default.zip", route(200, zip));
  // A wrong digest: nothing is extracted.
  ft::set_default_archive_for_tests(std::make_pair(QString::fromStdString(server->url("/default.zip")),
                                                   QString::fromStdString(sha256_hex("other archive"))));
  std::string err = error_of();
  // The error names the digest that was expected, which tells this check apart from the one on the
  // executable's pin.
  EXPECT_NE(err.find("not the published " + sha256_hex("other archive")), std::string::npos) << err;
  EXPECT_FALSE(QFileInfo::exists(ft::managed_exe()));
  // The right one installs it.
  ft::set_default_archive_for_tests(std::make_pair(QString::fromStdString(server->url("/default.zip")),
                                                   QString::fromStdString(sha256_hex(zip)).toUpper()));
  QStringList lines;
  // The digest was given in upper case, so the comparison has to ignore the case of the hex
  // digits.
  EXPECT_EQ(read_file(ensure(&lines)), exe);
}

TEST_F(FfmpegProvisioning, UnpinnedDownloadsAreRefusedBeforeAnyRequest) {
  use_windows();
  // The default archive without a digest in this build.
  ft::set_default_archive_for_tests(std::make_pair(QString::fromStdString(server->url("/default.zip")), QString()));
  std::string err = error_of();
  // The message has to name both variables, since an own address is of use only together with a
  // pin.
  EXPECT_NE(err.find("VELMORA_FFMPEG_URL"), std::string::npos) << err;
  EXPECT_NE(err.find("VELMORA_FFMPEG_SHA256"), std::string::npos) << err;
  // Another address without the executable's pin.
  serve_archive(fake_exe("e"), {}, false);
  err = error_of();
  EXPECT_NE(err.find("VELMORA_FFMPEG_SHA256"), std::string::npos) << err;
  // Counts both attempts: the refusal comes before the server is contacted, not after a wasted
  // download.
  EXPECT_EQ(server->requests().size(), 0u);
  EXPECT_FALSE(QFileInfo::exists(ft::managed_exe()));
}

TEST_F(FfmpegProvisioning, CancelBetweenChunksRaisesDownloadCancelledAndLeavesNoPart) {
  use_windows();
  HttpRoute r;
  // Small chunks with a pause between them give the download many points at which it can ask
  // whether to stop.
  r.chunk_size = 64 * 1024;
  r.chunk_delay = std::chrono::milliseconds(5);
  std::string exe = "MZ";
  for (int i = 0; exe.size() < (1u << 20); ++i) exe += std::to_string(i * 2654435761u);  // poorly compressible
  serve_archive(exe, r);
  std::atomic<int> asked{0};
  QStringList lines;
  // The first two questions are answered with no and the third with yes, so the cancel falls after
  // the work has begun. It has its own exception type, which lets callers tell it from a failure.
  EXPECT_THROW(ensure(&lines, [&] { return ++asked > 2; }), DownloadCancelled);
  EXPECT_GT(asked.load(), 2);
  EXPECT_FALSE(QFileInfo::exists(ft::managed_exe()));
  EXPECT_TRUE(part_files().isEmpty());
  // Cancelled before the start: no request at all.
  server->clear_log();
  EXPECT_THROW(ensure(&lines, [] { return true; }), DownloadCancelled);
  // The log was cleared after the first attempt, so this counts only the second one, which was
  // cancelled at its first question.
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(FfmpegProvisioning, TwoWorkersShareOneDownload) {
  use_windows();
  HttpRoute r;
  r.chunk_size = 64 * 1024;
  // The pause keeps the first download running long enough for the second thread to arrive while
  // it is still under way.
  r.chunk_delay = std::chrono::milliseconds(2);
  serve_archive(fake_exe("g"), r);
  QString a, b;
  std::thread t1([&] { a = ft::ensure_local_ffmpeg(); });
  std::thread t2([&] { b = ft::ensure_local_ffmpeg(); });
  // Each thread writes its own string, and both are read only after the joins.
  t1.join();
  t2.join();
  EXPECT_EQ(a, ft::managed_exe());
  EXPECT_EQ(b, ft::managed_exe());
  // One request for two callers: the later one has to wait and then take the finished copy, and
  // not start a download beside the first.
  EXPECT_EQ(server->count("/ffmpeg.zip"), 1u);
}

TEST_F(FfmpegProvisioning, LinuxWithoutFfmpegSaysAutoDownloadIsWindowsOnly) {
  // An address and a matching pin are set, so only the profile can be the reason that nothing is
  // fetched.
  serve_archive(fake_exe("h"));
  const std::string err = error_of();
  EXPECT_NE(err.find("ffmpeg wasn't found. Install it (so it's on PATH) or set its path in Settings → ffmpeg path. "
                     "(Auto-download is Windows-only.)"),
            std::string::npos)
      << err;
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(FfmpegProvisioning, ManagedCopyWithoutRecordIsAdoptedOnce) {
  use_windows();
  QDir().mkpath(ft::managed_dir());
  // A copy without a record has nothing to be compared with. It is accepted as it is, and its
  // digest is written down so that later changes are noticed.
  write_file(ft::managed_exe(), fake_exe("old"));
  QStringList lines;
  EXPECT_EQ(ensure(&lines), ft::managed_exe());
  const QString digest = QString::fromStdString(sha256_hex(fake_exe("old")));
  EXPECT_EQ(lines,
            QStringList{QStringLiteral("Recorded the cached ffmpeg checksum (SHA-256 %1…)").arg(digest.left(16))});
  EXPECT_EQ(QString::fromStdString(read_file(ft::managed_record())).trimmed(), digest);
  // Adopting the copy must not cost a download.
  EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(FfmpegProvisioning, ChangedManagedCopyIsDeletedAndFetchedAgain) {
  use_windows();
  QDir().mkpath(ft::managed_dir());
  write_file(ft::managed_exe(), fake_exe("tampered"));
  // The record holds the digest of other content than the file has, which is how a copy changed
  // after its download looks.
  write_file(ft::managed_record(), sha256_hex(fake_exe("original")) + "\n");
  QStringList lines;
  // Called by itself first, to show that the check only gives its verdict and one line; nothing
  // has been served yet.
  EXPECT_FALSE(ft::verify_cached(ft::managed_exe(), [&](const QString& l) { lines << l; }));
  EXPECT_EQ(lines,
            QStringList{QStringLiteral("The cached ffmpeg changed since it was downloaded — fetching it again.")});
  // Provisioning deletes it with its record and downloads it again.
  const std::string fresh = fake_exe("fresh");
  serve_archive(fresh);
  EXPECT_EQ(read_file(ensure(&lines)), fresh);
  // The new record has to belong to the new file. Were the old one kept, the next call would
  // reject the fresh copy as well.
  EXPECT_EQ(QString::fromStdString(read_file(ft::managed_record())).trimmed(),
            QString::fromStdString(sha256_hex(fresh)));
  EXPECT_EQ(server->count("/ffmpeg.zip"), 1u);
}

TEST_F(FfmpegProvisioning, PinOverridesTheRecord) {
  QDir().mkpath(ft::managed_dir());
  write_file(ft::managed_exe(), fake_exe("p"));
  write_file(ft::managed_record(), sha256_hex(fake_exe("p")) + "\n");
  // File and record agree here, so without the pin the copy would pass. The variable is restored
  // when the test body ends.
  ScopedEnv pin(ft::SHA256_ENV, sha256_hex("another build"));
  QStringList lines;
  EXPECT_FALSE(ft::verify_cached(ft::managed_exe(), [&](const QString& l) { lines << l; }));
  EXPECT_EQ(lines,
            QStringList{QStringLiteral("The cached ffmpeg does not match VELMORA_FFMPEG_SHA256 — fetching it again.")});
}

TEST_F(FfmpegProvisioning, RecordWithoutExecutableIsRemovedAtTheNextLookup) {
  QDir().mkpath(ft::managed_dir());
  write_file(ft::managed_record(), sha256_hex("x") + "\n");
  QStringList lines;
  // Without the Windows profile the lookup ends in an error, as there is no ffmpeg to be found,
  // but the lone record has to be removed on the way. Left behind, it would be compared with
  // whatever executable is put there next.
  EXPECT_THROW(ensure(&lines), std::runtime_error);
  EXPECT_FALSE(QFileInfo::exists(ft::managed_record()));
}

TEST_F(FfmpegProvisioning, SettingThatNamesAMissingFileIsIgnored) {
  // This folder is the whole search path of the test, so a program placed here is the one that the
  // lookup finds.
  const QString on_path = QString::fromStdString(empty_path) + "/ffmpeg";
  write_file(on_path, "#!/bin/sh\n");
  // The search path lookup wants an executable file, and a newly written one does not have that
  // permission.
  QFile::setPermissions(on_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  settings::update(util::Json{{"ffmpeg_path", (QString::fromStdString(home) + "/gone/ffmpeg").toStdString()}});
  // The setting names a file that does not exist, so the lookup goes on to the search path and
  // does not fail.
  EXPECT_EQ(ft::cached_ffmpeg(), on_path);
  // An existing setting wins and is never checked.
  const QString mine = QString::fromStdString(home) + "/my-ffmpeg";
  write_file(mine, "mine");
  // The blanks around the path are trimmed before it is used.
  settings::update(util::Json{{"ffmpeg_path", ("  " + mine + " ").toStdString()}});
  QStringList lines;
  EXPECT_EQ(ensure(&lines), mine);
  // No line means that no checksum was recorded or compared: the user's own program is taken as it
  // is, though it is not even marked executable here.
  EXPECT_TRUE(lines.isEmpty());
}

TEST_F(FfmpegProvisioning, StalePartFilesGoAtTheNextDownloadYoungOnesStay) {
  use_windows();
  QDir().mkpath(ft::managed_dir());
  const QString old_part = ft::managed_dir() + "/ffmpeg-old.zip.part";
  const QString young_part = ft::managed_dir() + "/ffmpeg-young.exe.part";
  write_file(old_part, "old");
  write_file(young_part, "young");
  QFile f(old_part);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // 90000 seconds are 25 hours, so this file looks more than a day old. The young one was written
  // just now and could belong to a download that another process still has running.
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-90000), QFileDevice::FileModificationTime));
  f.close();
  serve_archive(fake_exe("s"));
  QStringList lines;
  ensure(&lines);
  // The cleaning is part of a download, so it takes a served archive to trigger it.
  EXPECT_FALSE(QFileInfo::exists(old_part));
  EXPECT_TRUE(QFileInfo::exists(young_part));
}

TEST_F(FfmpegProvisioning, ArchiveWithoutTheExecutableFailsExtraction) {
  use_windows();
  // The executable is there, but beside the bin folder and not in it. The pin below matches its
  // bytes, so the place is the only thing wrong.
  std::string zip = make_zip({{"x/ffmpeg.exe", "not under bin"}});
  server->set_route("/ffmpeg.zip", route(200, zip));
  url = std::make_unique<ScopedEnv>(ft::URL_ENV, server->url("/ffmpeg.zip"));
  sha = std::make_unique<ScopedEnv>(ft::SHA256_ENV, sha256_hex("not under bin"));
  const std::string err = error_of();
  // The message speaks of extraction and not of the download, because the archive did arrive
  // whole.
  EXPECT_EQ(err, "Couldn't extract ffmpeg from the download: the download doesn't contain bin/ffmpeg.exe");
  EXPECT_FALSE(QFileInfo::exists(ft::managed_exe()));
}

// ---- the listing through the stand-in ----

// The DirectShow listing and capture stay Windows' own.
class DirectShowInput : public ::testing::Test {
 protected:
  // The choice of input holds for the whole process, so TearDown has to take it back or later
  // tests would list DirectShow cameras on Linux.
  void SetUp() override { ft::set_local_camera_input_for_tests(ft::CameraInput::DirectShow); }
  void TearDown() override { ft::set_local_camera_input_for_tests(std::nullopt); }
};

TEST_F(DirectShowInput, ReadsTheStandInsListing) {
  EXPECT_EQ(ft::list_local_cameras(QString::fromUtf8(FAKEFFMPEG_PATH)),
            (QStringList{"Integrated Camera", "Virtual Cam", "NoRate Cam", "Silent Cam"}));
  ScopedEnv listing("FAKEFFMPEG_LISTING", "[dshow @ 1] \"Only One\" (video)\n");
  EXPECT_EQ(ft::list_local_cameras(QString::fromUtf8(FAKEFFMPEG_PATH)), QStringList{"Only One"});
  // A DirectShow camera is its name: the capture goes to it by name.
  const ft::LocalCamera camera = ft::local_cameras(QString::fromUtf8(FAKEFFMPEG_PATH)).value(0);
  // value(0) gives an empty camera when the list is empty, so a failure shows up here as a
  // difference and not as a crash. A DirectShow camera has no node path.
  EXPECT_EQ(camera, (ft::LocalCamera{"Only One", QString(), true}));
  // The overload that takes a camera must give the same command as the one that takes only the
  // name.
  EXPECT_EQ(ft::local_capture_args("ffmpeg", camera), ft::local_capture_args("ffmpeg", QStringLiteral("Only One")));
}

TEST_F(DirectShowInput, AProgramThatCannotStartGivesNoCameras) {
  // A missing program is treated like a computer without cameras: an empty list and no exception.
  EXPECT_TRUE(ft::list_local_cameras(QStringLiteral("/nonexistent/ffmpeg")).isEmpty());
}

TEST(LocalCameraInput, IsDirectShowOnWindowsAndVideo4LinuxElsewhere) {
  // No input is forced here, so the answer follows from the profile alone.
  platform::set_os_profile_for_tests(platform::windows_os_profile());
  EXPECT_EQ(ft::local_camera_input(), ft::CameraInput::DirectShow);
  platform::set_os_profile_for_tests(platform::linux_os_profile());
  EXPECT_EQ(ft::local_camera_input(), ft::CameraInput::Video4Linux2);
  // A plain test has no TearDown, so the profile is put back by hand at the end.
  platform::set_os_profile_for_tests(std::nullopt);
}

// ---- video4linux2 ----

struct FormatsCase {
  const char* name;
  const char* text;
  // Whether the node delivers pictures at all; a node that does not is left out of the camera
  // list.
  bool capture;
  // Whether the camera can send Motion-JPEG itself, which decides between the two capture
  // commands.
  bool mjpeg;
};

class V4l2Formats : public ::testing::TestWithParam<FormatsCase> {};

TEST_P(V4l2Formats, TellCaptureAndMotionJpeg) {
  const ft::V4l2Formats f = ft::parse_v4l2_formats(QString::fromUtf8(GetParam().text));
  EXPECT_EQ(f.capture, GetParam().capture);
  EXPECT_EQ(f.mjpeg, GetParam().mjpeg);
}

// A Raw or Compressed line marks a capture node, even when ffmpeg ends with an exit message as in
// the first case. Motion-JPEG has to be named as the format: h264 is compressed too but sets only
// the first flag. Error texts and empty output set neither, so a node that cannot be opened is
// treated like one without pictures.
INSTANTIATE_TEST_SUITE_P(
    Listings, V4l2Formats,
    ::testing::Values(
        FormatsCase{"MotionJpegAndRaw",
                    "[video4linux2,v4l2 @ 0x5] Compressed:       mjpeg :          Motion-JPEG : 640x480 1280x720\n"
                    "[video4linux2,v4l2 @ 0x5] Raw       :     yuyv422 :           YUYV 4:2:2 : 640x480\n"
                    "/dev/video0: Immediate exit requested\n",
                    true, true},
        FormatsCase{"RawOnly", "[video4linux2,v4l2 @ 0x5] Raw       :     yuyv422 :           YUYV 4:2:2 : 640x480\n",
                    true, false},
        FormatsCase{"OtherCompressedFormatIsNoMotionJpeg",
                    "[video4linux2,v4l2 @ 0x5] Compressed:        h264 :                H.264 : 1920x1080\n", true,
                    false},
        FormatsCase{"MetadataNode",
                    "[video4linux2,v4l2 @ 0x5] Not a video capture device.\n/dev/video1: No such device\n", false,
                    false},
        FormatsCase{"CannotOpen", "[video4linux2,v4l2 @ 0x5] Cannot open video device /dev/video9: Permission denied\n",
                    false, false},
        FormatsCase{"Empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(V4l2Cameras, ListTheCaptureNodesByTheirKernelNamesInNodeOrder) {
  VideoNodes nodes;
  // The nodes are added out of order, and 10 next to 2 shows that they are sorted by number: as
  // text, video10 would come before video2.
  nodes.add(10, "Tenth Cam");
  nodes.add(2, "Integrated Camera: Integrated C");
  nodes.add(3, "Integrated Camera: Metadata");
  nodes.add(0, "USB RawOnly Cam");
  nodes.add(4, "Integrated Camera: Integrated C");  // a second camera of the same kind
  // A name with a line feed, markup and shell characters stays one line of text.
  nodes.add(5, "Evil\n<b>Cam</b> $(touch x); `id` 'q\" -x");
  QFile(nodes.dev() + "/vbi0").open(QIODevice::WriteOnly);     // no video node
  QFile(nodes.dev() + "/video1x").open(QIODevice::WriteOnly);  // not one either
  const QList<ft::LocalCamera> cameras = ft::local_cameras(QString::fromUtf8(FAKEFFMPEG_PATH));
  // The last value tells whether the camera offers Motion-JPEG. Node 4 has the same name as node
  // 2, so its path is added in brackets to keep the two apart in a list. The line feed inside the
  // name of node 5 has turned into a blank, while its markup and shell characters stay as plain
  // text.
  const QList<ft::LocalCamera> expected{
      {"USB RawOnly Cam", nodes.node(0), false},
      {"Integrated Camera: Integrated C", nodes.node(2), true},
      {"Integrated Camera: Integrated C (" + nodes.node(4) + ")", nodes.node(4), true},
      {"Evil <b>Cam</b> $(touch x); `id` 'q\" -x", nodes.node(5), true},
      {"Tenth Cam", nodes.node(10), true},
  };
  EXPECT_EQ(cameras, expected);
}

TEST(V4l2Cameras, NoNodesOrNoFfmpegGiveNoCameras) {
  VideoNodes nodes;
  // The folders exist but hold no node, which is an empty list and not an error.
  EXPECT_TRUE(ft::local_cameras(QString::fromUtf8(FAKEFFMPEG_PATH)).isEmpty());
  // With a node present, only the program that cannot start is left as the reason for the empty
  // list.
  nodes.add(0, "Cam");
  EXPECT_TRUE(ft::local_cameras(QStringLiteral("/nonexistent/ffmpeg")).isEmpty());
}

TEST(V4l2CaptureArgs, AskTheCameraForMotionJpegElseEncodeItsRawFrames) {
  ft::CaptureOptions o;
  o.frame_rate = 30;
  // The part that does not depend on the camera; both commands have to begin with it.
  const QStringList head{"/x/ffmpeg", "-hide_banner", "-loglevel",          "error", "-fflags", "nobuffer",
                         "-flags",    "low_delay",    "-thread_queue_size", "512",   "-f",      "v4l2"};
  // The camera can send Motion-JPEG, so -input_format asks for it. That option has to stand before
  // -i, because it belongs to the input.
  EXPECT_EQ(ft::local_capture_args("/x/ffmpeg", (ft::LocalCamera{"Cam", "/dev/video0", true}), o),
            head + (QStringList{"-input_format", "mjpeg", "-framerate", "30", "-i", "/dev/video0", "-an", "-vf",
                                "scale=1280:720", "-r", "30", "-flush_packets", "1", "-f", "mjpeg", "-q:v", "6", "-"}));
  o.frame_rate.reset();
  o.width = 640;
  o.height = 480;
  // A camera with raw frames only gets no -input_format, and the encoder is named with -c:v
  // instead. With the rate unset, -framerate and -r are both gone.
  EXPECT_EQ(ft::local_capture_args("/x/ffmpeg", (ft::LocalCamera{"Cam", "/dev/video2", false}), o),
            head + (QStringList{"-i", "/dev/video2", "-an", "-vf", "scale=640:480", "-flush_packets", "1", "-f",
                                "mjpeg", "-c:v", "mjpeg", "-q:v", "6", "-"}));
}

// The build carries the SHA-256 of the pinned default archive, so that a
// default build can provision ffmpeg; the archive is never fetched here.
TEST(FfmpegDefaultArchive, TheBuildPinsTheVersionedArchiveWithItsDigest) {
  // Drops an archive set by a test, so that the values built into the program are the ones read.
  ft::set_default_archive_for_tests(std::nullopt);
  EXPECT_EQ(ft::default_archive_url(),
            QStringLiteral("https://github.com/GyanD/codexffmpeg/releases/download/7.1/ffmpeg-7.1-full_build.zip"));
  const QString digest = ft::default_archive_sha256();
  // Checked for its form first, so that a missing or malformed digest is reported as such.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(digest).hasMatch()) << digest.toStdString();
  // The digest belongs to exactly this archive, so a new version in the address needs a new digest
  // here and in the build. With only one of them changed, default downloads would be refused.
  EXPECT_EQ(digest, QStringLiteral("fa074a46b7bb862e37aa27ccd0522d22a1fe90aec3a950c8e0c0c8622e0a03d1"));
}

}  // namespace
}  // namespace velmora::test
