// platform-tools: download, verification, extraction and swap into the cache.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <set>

#include "support/toolsdl_fixtures.h"
#include "velmora/platform/process.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/text.h"

namespace velmora::test {
namespace {

using ::testing::HasSubstr;

// Yields the permission bits without the file type. A file that cannot be examined gives 0, so a
// check for particular bits being set also proves that the file exists, while a check for bits
// being clear does not.
mode_t file_mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The fixed seed gives the same bytes on every run. Random data barely compresses, so an archive
// holding n of them stays about n bytes long, which the progress and cancel tests need for a
// transfer of predictable length.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

class PlatformToolsTest : public ToolCacheTest {};

TEST_F(PlatformToolsTest, DownloadsVerifiesAndInstallsAdb) {
  // The modes are full Unix ones: 0100755 is a regular file with rwxr-xr-x, 0100644 one without
  // execute bits. The checks after the install show that these bits survive extraction.
  std::string zip = platform_tools_zip(
      "adb", "35.0.2-test",
      {{"platform-tools/fastboot", "#!/bin/sh\n", 0100755}, {"platform-tools/NOTICE.txt", "notice\n", 0100644}});
  serve_platform_tools(zip);

  QString adb = download_platform_tools();

  EXPECT_EQ(adb, adb_dir() + "/adb");
  EXPECT_EQ(managed_adb(), adb);
  EXPECT_EQ(file_mode(adb), 0755u);
  EXPECT_EQ(file_mode(adb_dir() + "/fastboot"), 0755u);
  // 0111 selects the execute bits of owner, group and others, so the check holds whatever read and
  // write bits the file got.
  EXPECT_EQ(file_mode(adb_dir() + "/NOTICE.txt") & 0111, 0u);
  // The installed tool runs.
  platform::ProcessOptions p;
  p.argv = {util::ss(adb), "version"};
  platform::RunOptions ro;
  ro.timeout = std::chrono::seconds(10);
  platform::RunResult r = platform::run(p, ro);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(std::string(r.out.begin(), r.out.end()), HasSubstr("Version 35.0.2-test"));
  // The manifest, then the archive it names; every request says who asks.
  auto log = server->requests();
  // A fatal check, because the entries are indexed right below.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, kManifestPath);
  EXPECT_EQ(log[1].path, archive_path("linux"));
  for (const auto& req : log) EXPECT_EQ(req.header("user-agent"), "velmora");
  // No staging folder or archive stays behind.
  EXPECT_EQ(folder_entries(tools_dir()), QStringList{"platform-tools"});
}

TEST_F(PlatformToolsTest, PresentToolIsReturnedWithoutAnyRequest) {
  serve_platform_tools(platform_tools_zip());
  QString first = download_platform_tools();
  // The first install made its own requests; they are dropped so that the log shows only what the
  // second call does.
  server->clear_log();

  EXPECT_EQ(download_platform_tools(), first);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(PlatformToolsTest, PrefersSha256AndChecksIt) {
  std::string zip = platform_tools_zip();
  // The manifest lists a wrong SHA-1 first and the right SHA-256 second.
  ManifestArchive a{"linux", "platform-tools_r35.0.2-linux.zip", zip.size(), std::string(40, '0'), std::string("sha1")};
  std::string xml = manifest_xml("35.0.2", {a});
  std::string sum = "<checksum type=\"sha256\">" + sha256_hex(zip) + "</checksum>";
  // The text goes in directly before the url element, behind the SHA-1 already written there. The
  // correct digest is therefore the later of the two, and taking simply the first one would refuse
  // the archive.
  xml.insert(xml.find("<url>platform-tools_r35"), sum);
  server->set_route(kManifestPath, route(200, xml));
  server->set_route(archive_path("linux"), route(200, zip));

  // Success means that the SHA-1 of forty zeros was not applied, since the archive cannot match
  // it.
  EXPECT_NO_THROW(download_platform_tools());
  EXPECT_TRUE(managed_adb().has_value());
}

TEST_F(PlatformToolsTest, ForcedDownloadStopsServerAndKeepsOldCopy) {
  serve_platform_tools(platform_tools_zip("adb", "35.0.1-old"));
  QString adb = download_platform_tools();
  serve_platform_tools(platform_tools_zip("adb", "35.0.2-new"));

  // Without the force flag the installed adb would be returned and the new archive never fetched.
  // With it, 35.0.2-new takes the place of 35.0.1-old, which moves to the .old folder.
  download_platform_tools(true);

  EXPECT_THAT(read_file(adb), HasSubstr("35.0.2-new"));
  EXPECT_THAT(read_file(adb_dir() + ".old/adb"), HasSubstr("35.0.1-old"));
  // The server was stopped through the adb that was installed before.
  EXPECT_EQ(kill_calls(), std::vector<std::string>{"kill-server " + util::ss(adb)});
  EXPECT_EQ(folder_entries(tools_dir()), (QStringList{"platform-tools", "platform-tools.old"}));

  // The next swap drops the older copy and keeps the one it replaced.
  serve_platform_tools(platform_tools_zip("adb", "35.0.3-newer"));
  // After this swap the new copy is 35.0.3-newer and .old holds 35.0.2-new, so 35.0.1-old is gone:
  // one earlier version is kept, not a growing row of them.
  download_platform_tools(true);
  EXPECT_THAT(read_file(adb_dir() + ".old/adb"), HasSubstr("35.0.2-new"));
}

// Every refused download leaves the installed copy and the cache as they were.
struct RefusalCase {
  const char* name;
  // Sets up the bad reply after a good version has been installed, so it must replace the routes
  // that served that version. The fixture and the server are passed in because these functions
  // live in a table outside any test.
  std::function<void(ToolCacheTest&, HttpTestServer&)> serve;
  // A part of the expected error text, not the whole of it, so sizes, digests and other varying
  // details can be left out.
  const char* message;
  // Any asks just for an ADBError; the other two also require the matching subclass, which lets
  // callers tell a missing tool or a failed transfer from a refused archive.
  enum Kind { Any, NotFound, Download } kind = Any;
};

// Takes the parameter through WithParamInterface because the fixture already brings the test base
// class; TestWithParam would add a second one.
class RefusedDownloadTest : public ToolCacheTest, public ::testing::WithParamInterface<RefusalCase> {};

// The manifest's size and digest are computed from zip, while the archive route delivers served.
// Passing two different archives gives a download that contradicts its own manifest.
void serve_with_manifest(HttpTestServer& server, const std::string& zip, const std::string& served,
                         const std::string& checksum_type = "sha1") {
  ManifestArchive a{"linux", "platform-tools_r35.0.2-linux.zip", zip.size(),
                    checksum_type == "sha256" ? sha256_hex(zip) : sha1_hex(zip), checksum_type};
  server.set_route(ToolCacheTest::kManifestPath, route(200, manifest_xml("35.0.2", {a})));
  server.set_route(ToolCacheTest::archive_path("linux"), route(200, served));
}

// The adb entry is stored uncompressed, so versions of equal length give archives of equal size:
// "35.0.2-good" and "99.9.9-evil" have 11 characters each. A size check alone can then not tell
// them apart.
std::string stored_adb_zip(const std::string& version) {
  return make_zip({{"platform-tools/adb", fake_adb_script(version), 0100755, true}});
}

const RefusalCase kRefusals[] = {
    {"Sha1Mismatch",
     [](ToolCacheTest&, HttpTestServer& s) {
       // Same size, same layout, other bytes: only the digest can tell.
       serve_with_manifest(s, stored_adb_zip("35.0.2-good"), stored_adb_zip("99.9.9-evil"));
     },
     "SHA1 mismatch for the platform-tools download (expected "},
    {"Sha256Mismatch",
     [](ToolCacheTest&, HttpTestServer& s) {
       serve_with_manifest(s, stored_adb_zip("35.0.2-good"), stored_adb_zip("99.9.9-evil"), "sha256");
     },
     "SHA256 mismatch for the platform-tools download (expected "},
    {"SizeMismatch",
     [](ToolCacheTest&, HttpTestServer& s) {
       // Digest and body agree and only the announced size is one byte too large, so the length
       // check has to catch this by itself.
       std::string zip = platform_tools_zip();
       ManifestArchive a{"linux", "platform-tools_r35.0.2-linux.zip", zip.size() + 1, sha1_hex(zip),
                         std::string("sha1")};
       s.set_route(ToolCacheTest::kManifestPath, route(200, manifest_xml("35.0.2", {a})));
       s.set_route(ToolCacheTest::archive_path("linux"), route(200, zip));
     },
     "platform-tools download is "},
    {"TruncatedBody",
     [](ToolCacheTest& t, HttpTestServer& s) {
       std::string zip = platform_tools_zip();
       // The intact archive is registered first to get a correct manifest. The route is then
       // replaced by one that announces the full length but sends half of the bytes, which looks
       // like a dropped connection.
       t.serve_platform_tools(zip);
       HttpRoute cut;
       cut.body = zip.substr(0, zip.size() / 2);
       cut.announce_length = zip.size();
       s.set_route(ToolCacheTest::archive_path("linux"), cut);
     },
     "ended early", RefusalCase::Download},
    {"BadCrc",
     [](ToolCacheTest& t, HttpTestServer&) {
       std::string zip = make_zip({{"platform-tools/adb", fake_adb_script(), 0100755, true}});
       // The text can be found in the archive because the entry is not compressed. Changing one of
       // its bytes leaves the zip structure and the recorded CRC as they were.
       std::size_t at = zip.find("Android Debug Bridge");
       zip[at] = 'X';  // the manifest describes the damaged file, so only the CRC can tell
       t.serve_platform_tools(zip);
     },
     "downloaded archive is corrupt (bad CRC: platform-tools/adb); nothing was installed. Try again."},
    {"NotAZip", [](ToolCacheTest& t, HttpTestServer&) { t.serve_platform_tools("this is not an archive"); },
     "downloaded archive is not a valid zip: "},
    {"ParentFolderEntry",
     [](ToolCacheTest& t, HttpTestServer&) {
       // The archive also contains a proper adb, here and in the entry cases below. One bad entry
       // must refuse the whole archive; skipping it and installing the rest would fail the test.
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"../../../../escaped-parent", "x", std::nullopt}}));
     },
     "unsafe entry '../../../../escaped-parent'"},
    {"NestedParentFolderEntry",
     [](ToolCacheTest& t, HttpTestServer&) {
       // Starts inside the expected folder, yet the first ".." only returns to the extraction root
       // and the second leaves it. Checking the start of the name would not be enough.
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"platform-tools/../../x", "x", std::nullopt}}));
     },
     "unsafe entry 'platform-tools/../../x'"},
    {"BackslashParentEntry",
     [](ToolCacheTest& t, HttpTestServer&) {
       // A backslash is an ordinary character in a Linux file name, but the entry has to be
       // refused as if it were a separator.
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"..\\..\\escaped-bs", "x", std::nullopt}}));
     },
     "unsafe entry"},
    {"AbsolutePathEntry",
     [](ToolCacheTest& t, HttpTestServer&) {
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"/tmp/velmora-escaped-abs", "x", std::nullopt}}));
     },
     "unsafe entry '/tmp/velmora-escaped-abs' (absolute path)"},
    {"DrivePrefixEntry",
     [](ToolCacheTest& t, HttpTestServer&) {
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"C:\\Windows\\evil.dll", "x", std::nullopt}}));
     },
     "(drive prefix)"},
    {"SymlinkPointingOut",
     [](ToolCacheTest& t, HttpTestServer&) {
       // Mode 0120777 marks a symbolic link, whose content is its target. From platform-tools the
       // first ".." reaches the extraction root and the other three go beyond it.
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"platform-tools/lib", "../../../../etc", 0120777}}));
     },
     "unsafe entry 'platform-tools/lib' (link to ../../../../etc outside the folder)"},
    {"AbsoluteSymlink",
     [](ToolCacheTest& t, HttpTestServer&) {
       t.serve_platform_tools(platform_tools_zip("adb", "1", {{"platform-tools/etc", "/etc", 0120777}}));
     },
     "(link to /etc outside the folder)"},
    {"NoExecutable",
     [](ToolCacheTest& t, HttpTestServer&) {
       // Size, digest and entries are all in order here; just the layout is wrong, which is why
       // the error is the not-found kind.
       t.serve_platform_tools(make_zip({{"platform-tools/fastboot", "#!/bin/sh\n", 0100755}}));
     },
     "platform-tools downloaded but adb was not found in the archive (unexpected layout).", RefusalCase::NotFound},
    {"ArchiveMissing",
     [](ToolCacheTest& t, HttpTestServer& s) {
       t.serve_platform_tools(platform_tools_zip());
       s.remove_route(ToolCacheTest::archive_path("linux"));
     },
     "HTTP Error 404: Not Found", RefusalCase::Download},
    {"NoPublishedChecksum",
     [](ToolCacheTest& t, HttpTestServer&) { t.serve_platform_tools(platform_tools_zip(), "linux", ""); },
     "Google published no checksum for platform-tools 35.0.2; the download cannot be verified, so nothing was "
     "installed."},
    {"UnsupportedChecksum",
     [](ToolCacheTest&, HttpTestServer& s) {
       std::string zip = platform_tools_zip();
       // Thirty-two hex digits are the proper length for MD5, so the digest is well formed and the
       // refusal is about its type.
       ManifestArchive a{"linux", "platform-tools_r35.0.2-linux.zip", zip.size(), std::string(32, 'a'),
                         std::string("md5")};
       s.set_route(ToolCacheTest::kManifestPath, route(200, manifest_xml("35.0.2", {a})));
       s.set_route(ToolCacheTest::archive_path("linux"), route(200, zip));
     },
     "Google published an unsupported md5 checksum"},
    {"ManifestUnreachable",
     [](ToolCacheTest&, HttpTestServer& s) {
       s.set_route(ToolCacheTest::kManifestPath, route(503, "busy"));
       // The alias would deliver a working archive. The refusal shows that an unreadable manifest
       // does not silently lead to an install that nothing could verify.
       s.set_route("/android/repository/platform-tools-latest-linux.zip", route(200, platform_tools_zip()));
     },
     "manifest could not be read"},
};

TEST_P(RefusedDownloadTest, LeavesInstalledToolsAsTheyWere) {
  const RefusalCase& c = GetParam();
  // Starts from a working installation, since the point is what a refusal does to it. Its adb
  // content and the folder listing are recorded before the bad routes are put in place.
  serve_platform_tools(platform_tools_zip("adb", "35.0.1-installed"));
  QString adb = download_platform_tools();
  std::string installed = read_file(adb);
  QStringList before = folder_entries(tools_dir());
  ::unlink(adb_log.c_str());

  c.serve(*this, *server);
  std::vector<int> progress;
  try {
    // Forced, because otherwise the installed tool would be returned before any of the bad replies
    // was requested.
    download_platform_tools(true, [&](int p) { progress.push_back(p); });
    FAIL() << "the download was accepted";
  } catch (const ADBError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.message));
    if (c.kind == RefusalCase::NotFound) {
      EXPECT_NE(dynamic_cast<const ADBNotFoundError*>(&e), nullptr);
    }
    if (c.kind == RefusalCase::Download) {
      EXPECT_NE(dynamic_cast<const DownloadError*>(&e), nullptr);
    }
  }

  EXPECT_EQ(read_file(adb), installed);
  EXPECT_EQ(folder_entries(tools_dir()), before);
  // The running server may be stopped only once the new archive has passed its checks, so a
  // refusal must leave no kill-server call in the log that was emptied above.
  EXPECT_TRUE(kill_calls().empty()) << "the server was stopped for a download that was refused";
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home) + "/escaped-parent"));
  EXPECT_FALSE(QFileInfo::exists("/tmp/velmora-escaped-abs"));
  // Only the Download cases must never report 100. In the others the transfer itself may complete
  // and the refusal follow from the digest, the CRC or an entry name, so a 100 is legitimate
  // there.
  EXPECT_TRUE(std::find(progress.begin(), progress.end(), 100) == progress.end() || c.kind != RefusalCase::Download)
      << "a failed transfer reported 100 %";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedDownloadTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformToolsTest, UnverifiableArchiveIsRefusedBeforeTheDownload) {
  serve_platform_tools(platform_tools_zip(), "linux", "");
  EXPECT_THROW(download_platform_tools(), ADBError);
  // The missing checksum is already known from the manifest, so the archive must not be requested
  // at all.
  EXPECT_EQ(server->count(archive_path("linux")), 0u);
  EXPECT_FALSE(managed_adb().has_value());
}

TEST_F(PlatformToolsTest, ExplicitRequestInstallsUnverifiedArchiveWithWarning) {
  // The empty checksum type makes the manifest list no digest. The same setup is refused in the
  // test above; here only allow_unverified differs.
  serve_platform_tools(platform_tools_zip(), "linux", "");
  ToolDownloadOptions o;
  o.allow_unverified = true;
  std::vector<QString> warnings;
  o.on_warning = [&](const QString& w) { warnings.push_back(w); };

  download_platform_tools(o);

  EXPECT_TRUE(managed_adb().has_value());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0].toStdString(), HasSubstr("UNVERIFIED"));
  EXPECT_THAT(warnings[0].toStdString(), HasSubstr("Google published no checksum for platform-tools 35.0.2"));
}

TEST_F(PlatformToolsTest, UnreadableManifestFallsBackToLatestAliasOnlyWhenAllowed) {
  server->set_route(kManifestPath, route(500, "oops"));
  const std::string alias = "/android/repository/platform-tools-latest-linux.zip";
  server->set_route(alias, route(200, platform_tools_zip()));
  ToolDownloadOptions o;
  o.allow_unverified = true;

  download_platform_tools(o);

  // The manifest gave no archive name, so the install can only have come through the alias,
  // fetched once.
  EXPECT_EQ(server->count(alias), 1u);
  EXPECT_TRUE(managed_adb().has_value());
}

TEST_F(PlatformToolsTest, FollowsRedirectsOnTheLoopback) {
  std::string zip = platform_tools_zip();
  serve_platform_tools(zip);
  HttpRoute moved;
  moved.status = 302;
  // A location without a host, which has to be resolved against the address that sent the
  // redirect.
  moved.headers = {{"Location", "/mirror/platform-tools.zip"}};
  server->set_route(archive_path("linux"), moved);
  server->set_route("/mirror/platform-tools.zip", route(200, zip));

  download_platform_tools();

  EXPECT_EQ(server->count("/mirror/platform-tools.zip"), 1u);
  EXPECT_TRUE(managed_adb().has_value());
}

TEST_F(PlatformToolsTest, RedirectOffTheLoopbackIsRefused) {
  serve_platform_tools(platform_tools_zip());
  HttpRoute moved;
  moved.status = 301;
  moved.headers = {{"Location", "http://192.0.2.1/platform-tools.zip"}};
  server->set_route(archive_path("linux"), moved);

  EXPECT_THROW(download_platform_tools(), DownloadError);
  EXPECT_FALSE(managed_adb().has_value());
  EXPECT_TRUE(folder_entries(tools_dir()).isEmpty());
}

TEST_F(PlatformToolsTest, ProgressReachesTheCallerDuringALargeDownload) {
  // 2 << 20 is 2 MiB, sent in pieces of 64 KiB: at least 32 pieces of about 3 % each. That leaves
  // ample room for the five distinct values required below, even if some are merged.
  std::string zip = platform_tools_zip("adb", "1", {{"platform-tools/big.bin", random_bytes(2 << 20), 0100644, true}});
  serve_platform_tools(zip);
  HttpRoute slow;
  slow.body = zip;
  slow.chunk_size = 65536;
  slow.chunk_delay = std::chrono::milliseconds(2);
  server->set_route(archive_path("linux"), slow);
  std::vector<int> progress;

  download_platform_tools(false, [&](int p) { progress.push_back(p); });

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // A set, so that a percentage reported repeatedly counts once.
  std::set<int> partial;
  for (int p : progress)
    if (p > 0 && p < 100) partial.insert(p);
  EXPECT_GE(partial.size(), 5u) << "progress arrived only at the end";
}

// Without an announced length there is no total to compute a share from, so nothing is reported
// until the transfer is complete.
TEST_F(PlatformToolsTest, WithoutContentLengthOnlyTheFinal100IsReported) {
  std::string zip = platform_tools_zip();
  serve_platform_tools(zip);
  HttpRoute r;
  r.body = zip;
  r.omit_length = true;
  server->set_route(archive_path("linux"), r);
  std::vector<int> progress;

  download_platform_tools(false, [&](int p) { progress.push_back(p); });

  EXPECT_EQ(progress, std::vector<int>{100});
}

TEST_F(PlatformToolsTest, ProgressCallbackErrorsAreIgnored) {
  serve_platform_tools(platform_tools_zip());
  // An exception from the caller's callback must neither escape nor abort the install; the tool is
  // expected to be in place afterwards.
  EXPECT_NO_THROW(download_platform_tools(false, [](int) { throw std::runtime_error("callback broke"); }));
  EXPECT_TRUE(managed_adb().has_value());
}

TEST_F(PlatformToolsTest, CancelStopsTheTransferAndLeavesNothingBehind) {
  std::string zip = platform_tools_zip("adb", "1", {{"platform-tools/big.bin", random_bytes(4 << 20), 0100644, true}});
  serve_platform_tools(zip);
  HttpRoute slow;
  slow.body = zip;
  slow.chunk_size = 65536;
  slow.chunk_delay = std::chrono::milliseconds(20);  // about 1.3 s in all
  server->set_route(archive_path("linux"), slow);
  std::atomic<bool> cancel{false};
  std::vector<int> progress;
  ToolDownloadOptions o;
  // Only the address of the flag is handed over, so the flag has to live until the call returns.
  o.cancel = &cancel;
  o.on_progress = [&](int p) {
    progress.push_back(p);
    // Raised from within the progress callback, so the cancel is sure to fall in the middle of the
    // transfer and not before or after it.
    if (p >= 5) cancel = true;
  };

  EXPECT_THROW(download_platform_tools(o), DownloadCancelled);

  // The transfer stopped soon after the flag was raised, far from the end.
  ASSERT_FALSE(progress.empty());
  // The bound is far above the 5 % at which the flag went up, which allows for data already under
  // way while still showing that the rest was not fetched.
  EXPECT_LT(progress.back(), 50);
  EXPECT_FALSE(managed_adb().has_value());
  EXPECT_TRUE(folder_entries(tools_dir()).isEmpty());
}

}  // namespace
}  // namespace velmora::test
