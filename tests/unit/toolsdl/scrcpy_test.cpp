// scrcpy: the release document and its ETag, the asset choice, the SHA-256
// check, the flattened install and the adb copied beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "support/toolsdl_fixtures.h"
#include "velmora/platform/system.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace velmora::test {
namespace {

using ::testing::HasSubstr;

// The test server answers on the same path that the GitHub API uses for a repository's latest
// release.
constexpr const char* kReleasePath = "/repos/Genymobile/scrcpy/releases/latest";

// Runs the whole install against a local server under the Windows profile. The helpers publish a
// release that passes verification by default, and each test then spoils one part of it or changes
// it between two downloads.
class ScrcpyTest : public ToolCacheTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, so the Windows profile set after it is the one in force during
    // the test.
    ToolCacheTest::SetUp();
    platform::set_os_profile_for_tests(platform::windows_os_profile());
  }

  // platform-tools for Windows: adb.exe and its two DLLs.
  void install_windows_platform_tools() {
    std::string zip = platform_tools_zip("adb.exe", "35.0.2-test",
                                         {{"platform-tools/AdbWinApi.dll", "api-dll", std::nullopt},
                                          {"platform-tools/AdbWinUsbApi.dll", "usb-dll", std::nullopt}});
    serve_platform_tools(zip, "windows");
    // This has to happen before download_scrcpy() for adb.exe and the DLLs to be there when they
    // are copied beside scrcpy.
    download_platform_tools();
  }

  // The marker ends up in the content of scrcpy.exe, so reading that file after an install tells
  // which archive it came from.
  static std::string scrcpy_zip(const std::string& marker) {
    return make_zip({{"scrcpy-win64-v3.1/", "", std::nullopt},
                     {"scrcpy-win64-v3.1/scrcpy.exe", "scrcpy " + marker, std::nullopt},
                     {"scrcpy-win64-v3.1/SDL2.dll", "sdl", std::nullopt},
                     {"scrcpy-win64-v3.1/scrcpy-server", "server", std::nullopt}});
  }

  // A release with both Windows archives and a checksum list.
  void serve_release(const std::string& zip64, bool with_sums = true, const std::string& sums_override = "") {
    util::Json assets = util::Json::array();
    assets.push_back(
        {{"name", "scrcpy-linux-x86_64-v3.1.tar.gz"}, {"browser_download_url", server->url("/dl/linux.tgz")}});
    // The 32-bit archive is listed before the 64-bit one, so taking the first Windows zip in the
    // list would pick the wrong file.
    assets.push_back({{"name", "scrcpy-win32-v3.1.zip"}, {"browser_download_url", server->url("/dl/win32.zip")}});
    assets.push_back({{"name", "scrcpy-win64-v3.1.zip"}, {"browser_download_url", server->url("/dl/win64.zip")}});
    if (with_sums)
      assets.push_back({{"name", "SHA256SUMS.txt"}, {"browser_download_url", server->url("/dl/SHA256SUMS.txt")}});
    util::Json doc = {{"tag_name", "v3.1"}, {"assets", assets}};
    HttpRoute r;
    r.body = util::json_line(doc);
    // The ETag stays the same across calls. With the same with_sums value the document is the same
    // too, because only the archive and its checksum list change, so a 304 answer on a second
    // download still describes what is served.
    r.etag = "\"release-1\"";
    server->set_route(kReleasePath, r);
    server->set_route("/dl/win64.zip", route(200, zip64));
    server->set_route("/dl/win32.zip", route(200, scrcpy_zip("win32")));
    // An empty override builds the correct list. Its two lines use both forms that sha256sum
    // writes: two spaces before the name, or a space and an asterisk. The win32 archive is built
    // twice, once to serve and once to hash, so equal entries must give equal bytes.
    std::string sums = sums_override.empty() ? sha256_hex(scrcpy_zip("win32")) + "  scrcpy-win32-v3.1.zip\n" +
                                                   sha256_hex(zip64) + " *scrcpy-win64-v3.1.zip\n"
                                             : sums_override;
    // The route is set even when with_sums is false. In that case the release document simply does
    // not mention it.
    server->set_route("/dl/SHA256SUMS.txt", route(200, sums));
  }
};

TEST_F(ScrcpyTest, InstallsVerifiedScrcpyWithAdbBesideIt) {
  install_windows_platform_tools();
  serve_release(scrcpy_zip("v3.1"));
  // The platform-tools download has already made requests. Clearing the log limits the checks
  // below to those of download_scrcpy().
  server->clear_log();

  QString scrcpy = download_scrcpy();

  EXPECT_EQ(scrcpy, scrcpy_dir() + "/scrcpy.exe");
  EXPECT_EQ(read_file(scrcpy), "scrcpy v3.1");
  // The archive's top folder is gone, and the managed adb sits beside scrcpy.
  EXPECT_EQ(folder_entries(scrcpy_dir()),
            (QStringList{"AdbWinApi.dll", "AdbWinUsbApi.dll", "SDL2.dll", "adb.exe", "scrcpy-server", "scrcpy.exe"}));
  EXPECT_EQ(read_file(scrcpy_dir() + "/adb.exe"), read_file(adb_dir() + "/adb.exe"));
  EXPECT_EQ(read_file(scrcpy_dir() + "/AdbWinUsbApi.dll"), "usb-dll");
  // The copy keeps the modification time of its source as well as its content.
  EXPECT_EQ(QFileInfo(scrcpy_dir() + "/adb.exe").lastModified(), QFileInfo(adb_dir() + "/adb.exe").lastModified());
  // The 64-bit archive and its checksum list were fetched, the 32-bit one not.
  EXPECT_EQ(server->count("/dl/win64.zip"), 1u);
  EXPECT_EQ(server->count("/dl/SHA256SUMS.txt"), 1u);
  EXPECT_EQ(server->count("/dl/win32.zip"), 0u);
  // GitHub's API rejects requests that have no User-Agent header, so the check covers the feed as
  // well as the file downloads.
  for (const auto& req : server->requests()) EXPECT_EQ(req.header("user-agent"), "velmora");
  // Only the release cache and the two tool folders may remain: no downloaded zip, no staging
  // folder and no .old copy.
  EXPECT_EQ(folder_entries(tools_dir()), (QStringList{".scrcpy-release.json", "platform-tools", "scrcpy"}));
}

TEST_F(ScrcpyTest, PresentScrcpyIsReturnedWithoutAnyRequest) {
  install_windows_platform_tools();
  serve_release(scrcpy_zip("v3.1"));
  QString first = download_scrcpy();
  server->clear_log();

  EXPECT_EQ(download_scrcpy(), first);
  // A present copy is returned before the release feed is asked, so a plain call also works
  // offline.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ScrcpyTest, DigestMismatchIsRefusedAndOldCopyStays) {
  install_windows_platform_tools();
  serve_release(scrcpy_zip("old"));
  download_scrcpy();
  QStringList before = folder_entries(scrcpy_dir());

  // The list names the right asset but holds the digest of the "genuine" archive, while the server
  // hands out the "tampered" one.
  serve_release(scrcpy_zip("tampered"), true, sha256_hex(scrcpy_zip("genuine")) + " *scrcpy-win64-v3.1.zip\n");
  try {
    // Without the force flag the installed copy would be returned and the bad archive never
    // fetched.
    download_scrcpy(true);
    FAIL() << "a tampered archive was installed";
  } catch (const ADBError& e) {
    EXPECT_STREQ(e.what(),
                 "SHA-256 mismatch for scrcpy-win64-v3.1.zip — the download is corrupt or tampered with; nothing was "
                 "installed. Try again.");
  }
  EXPECT_EQ(read_file(scrcpy_dir() + "/scrcpy.exe"), "scrcpy old");
  EXPECT_EQ(folder_entries(scrcpy_dir()), before);
  // A .old folder would mean that the swap had already begun. The digest has to be checked before
  // the installed copy is touched.
  EXPECT_FALSE(QFileInfo::exists(scrcpy_dir() + ".old"));
  EXPECT_EQ(folder_entries(tools_dir()), (QStringList{".scrcpy-release.json", "platform-tools", "scrcpy"}));
}

TEST_F(ScrcpyTest, ForcedDownloadReplacesAndKeepsOldCopy) {
  install_windows_platform_tools();
  serve_release(scrcpy_zip("old"));
  download_scrcpy();
  // This replaces the archive and its checksum list together, so the second download passes
  // verification.
  serve_release(scrcpy_zip("new"));

  download_scrcpy(true);

  EXPECT_EQ(read_file(scrcpy_dir() + "/scrcpy.exe"), "scrcpy new");
  EXPECT_EQ(read_file(scrcpy_dir() + ".old/scrcpy.exe"), "scrcpy old");
  // The new archive contains no adb.exe and the previous folder has moved to .old, so adb must be
  // copied in again on every replacement.
  EXPECT_TRUE(QFileInfo::exists(scrcpy_dir() + "/adb.exe"));
}

// One way in which the archive cannot be verified. The reason text must appear both in the refusal
// and in the warning given when the caller accepts the risk.
struct UnverifiedCase {
  const char* name;
  bool with_sums;
  const char* sums;  // served list ("" : the right one)
  int sums_status;
  const char* reason;
};

class UnverifiedScrcpyTest : public ScrcpyTest, public ::testing::WithParamInterface<UnverifiedCase> {};

TEST_P(UnverifiedScrcpyTest, RefusedUnlessExplicitlyAllowed) {
  const UnverifiedCase& c = GetParam();
  install_windows_platform_tools();
  serve_release(scrcpy_zip("v3.1"), c.with_sums, c.sums);
  // This must follow serve_release(), which sets the same route to a 200 answer and would undo the
  // failure.
  if (c.sums_status != 200) server->set_route("/dl/SHA256SUMS.txt", route(c.sums_status, "gone"));

  try {
    download_scrcpy();
    FAIL() << "an unverified archive was installed";
  } catch (const ADBError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.reason));
    EXPECT_THAT(e.what(), HasSubstr("nothing was installed"));
  }
  // The checksum is sought first. Without one the install is refused before the archive itself is
  // requested.
  EXPECT_EQ(server->count("/dl/win64.zip"), 0u);
  EXPECT_FALSE(managed_scrcpy().has_value());

  ToolDownloadOptions o;
  // The server still offers the same unverifiable release. Only this option differs, so the second
  // call proves that it alone lifts the refusal, and it needs no force flag because nothing was
  // installed.
  o.allow_unverified = true;
  std::vector<QString> warnings;
  o.on_warning = [&](const QString& w) { warnings.push_back(w); };
  EXPECT_EQ(download_scrcpy(o), scrcpy_dir() + "/scrcpy.exe");
  // Exactly one warning is expected. ASSERT stops the test here otherwise, because indexing an
  // empty vector below would be undefined.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0].toStdString(), HasSubstr("scrcpy-win64-v3.1.zip UNVERIFIED"));
  EXPECT_THAT(warnings[0].toStdString(), HasSubstr(c.reason));
}

// The list is absent from the release, present without a line for the 64-bit asset, or listed but
// answered with 404. In the second case the malformed line must be passed over, so that the
// missing entry is what gets reported.
const UnverifiedCase kUnverified[] = {
    {"NoChecksumList", false, "", 200, "publishes no SHA256SUMS list"},
    {"ListWithoutTheAsset", true, "0123abcd  scrcpy-win32-v3.1.zip\nnot-a-line\n", 200,
     "has no entry for scrcpy-win64-v3.1.zip"},
    {"ListUnreachable", true, "", 404, "checksum list could not be fetched"},
};

// The case name becomes the suffix of the test name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UnverifiedScrcpyTest, ::testing::ValuesIn(kUnverified),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScrcpyTest, ArchiveWithoutScrcpyIsRefused) {
  install_windows_platform_tools();
  std::string zip = make_zip({{"scrcpy-win64-v3.1/README.txt", "hello", std::nullopt}});
  // The checksum list is computed from this very zip, so verification passes and the refusal can
  // only come from the look for scrcpy.exe.
  serve_release(zip);
  try {
    download_scrcpy();
    FAIL();
  } catch (const ADBNotFoundError& e) {
    EXPECT_STREQ(e.what(), "scrcpy downloaded but scrcpy.exe was not found in the archive (unexpected layout).");
  }
  // The layout is checked before anything reaches the final folder, so a bad archive does not
  // leave a half-valid install behind.
  EXPECT_FALSE(QFileInfo::exists(scrcpy_dir()));
}

TEST_F(ScrcpyTest, OffWindowsNothingIsRequested) {
  // Overrides the Windows profile that SetUp has just set.
  platform::set_os_profile_for_tests(platform::linux_os_profile());
  EXPECT_FALSE(scrcpy_download_supported());
  try {
    download_scrcpy();
    FAIL();
  } catch (const ADBNotFoundError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Prebuilt scrcpy is downloaded only on Windows."));
  }
  // Not even the release feed is contacted: the platform check comes before any network use.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ScrcpyTest, CachedReleaseServesWhenTheFeedIsDown) {
  install_windows_platform_tools();
  serve_release(scrcpy_zip("v3.1"));
  toolsdl::github_release();  // fills the release cache
  // Only the feed fails. The archive and checksum routes still answer, so the cached document
  // supplies their URLs and the install completes.
  server->set_route(kReleasePath, route(503, "rate limited"));

  EXPECT_EQ(download_scrcpy(), scrcpy_dir() + "/scrcpy.exe");
}

TEST_F(ScrcpyTest, FeedDownWithoutCacheRaisesTheNetworkError) {
  // Nothing has filled the release cache in this test, so there is no document to fall back to and
  // the feed's own error reaches the caller.
  server->set_route(kReleasePath, route(503, "rate limited"));
  EXPECT_THROW(download_scrcpy(), DownloadError);
  EXPECT_FALSE(QFileInfo::exists(scrcpy_dir()));
}

// ---- the release document ----

class ReleaseFeedTest : public ToolCacheTest {};

TEST_F(ReleaseFeedTest, RevalidatesWithTheETagAnd304ReusesTheCachedCopy) {
  HttpRoute r;
  r.body = R"({"tag_name": "v3.1", "assets": []})";
  r.etag = "\"abc\"";
  server->set_route(kReleasePath, r);

  toolsdl::ReleaseInfo first = toolsdl::github_release();
  EXPECT_TRUE(first.authoritative);
  EXPECT_EQ(first.document["tag_name"], "v3.1");
  util::Json cache = util::json_parse(read_file(tools_dir() + "/.scrcpy-release.json"));
  // The quotes are part of an ETag's value. They must be stored and sent back unchanged, or the
  // server would not recognise the tag.
  EXPECT_EQ(cache["etag"], "\"abc\"");
  EXPECT_EQ(cache["data"], first.document);

  // The feed would now send something else, but confirms the cached copy.
  r.body = R"({"tag_name": "v9.9"})";
  // The ETag is unchanged while the body differs, so a request carrying the tag gets a 304 without
  // a body. Seeing v9.9 below would mean that the client had fetched the document afresh.
  server->set_route(kReleasePath, r);
  toolsdl::ReleaseInfo second = toolsdl::github_release();

  auto log = server->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("if-none-match"), "");
  EXPECT_EQ(log[1].header("if-none-match"), "\"abc\"");
  EXPECT_EQ(log[1].status, 304);
  // A 304 is the server's word that the cached copy is current, so the result counts as
  // authoritative although its content came from disk.
  EXPECT_TRUE(second.authoritative);
  EXPECT_EQ(second.document["tag_name"], "v3.1");
}

TEST_F(ReleaseFeedTest, NewDocumentReplacesTheCache) {
  HttpRoute r;
  r.body = R"({"tag_name": "v3.1"})";
  r.etag = "\"one\"";
  server->set_route(kReleasePath, r);
  toolsdl::github_release();
  r.body = R"({"tag_name": "v3.2"})";
  r.etag = "\"two\"";
  server->set_route(kReleasePath, r);

  toolsdl::ReleaseInfo info = toolsdl::github_release();

  EXPECT_EQ(info.document["tag_name"], "v3.2");
  util::Json cache = util::json_parse(read_file(tools_dir() + "/.scrcpy-release.json"));
  // Tag and document must change together. A new tag stored beside the old document would make a
  // later 304 confirm the wrong release.
  EXPECT_EQ(cache["etag"], "\"two\"");
  EXPECT_EQ(cache["data"]["tag_name"], "v3.2");
}

TEST_F(ReleaseFeedTest, FailuresFallBackToTheCachedCopyAsNotAuthoritative) {
  HttpRoute ok;
  ok.body = R"({"tag_name": "v3.1"})";
  server->set_route(kReleasePath, ok);
  toolsdl::github_release();
  // This reply had no ETag, so an empty one is stored and the document is still cached for later
  // failures.
  EXPECT_EQ(util::json_parse(read_file(tools_dir() + "/.scrcpy-release.json"))["etag"], "");

  // These are a server error, a body that is not JSON, and valid JSON that is not an object. The
  // last two arrive with status 200, so the status alone cannot decide whether a reply is usable.
  for (HttpRoute bad : {route(500, "oops"), route(200, "<html>not json</html>"), route(200, "[1, 2]")}) {
    server->set_route(kReleasePath, bad);
    toolsdl::ReleaseInfo info = toolsdl::github_release();
    // The flag tells the caller that the document may be out of date, which the tag name alone
    // would not show.
    EXPECT_FALSE(info.authoritative) << bad.body;
    EXPECT_EQ(info.document["tag_name"], "v3.1");
  }
  // A failed reply never overwrites the cache.
  EXPECT_EQ(util::json_parse(read_file(tools_dir() + "/.scrcpy-release.json"))["data"]["tag_name"], "v3.1");
}

TEST_F(ReleaseFeedTest, ETagWithoutACachedDocumentIsNotSent) {
  // The cache has a tag but no document. Sending that tag would match the one served below and
  // bring a 304 with nothing to reuse, so the client must ask for the full document.
  write_file(tools_dir() + "/.scrcpy-release.json", R"({"etag": "\"abc\""})");
  HttpRoute r;
  r.body = R"({"tag_name": "v3.1"})";
  r.etag = "\"abc\"";
  server->set_route(kReleasePath, r);

  toolsdl::ReleaseInfo info = toolsdl::github_release();

  EXPECT_EQ(server->requests().at(0).header("if-none-match"), "");
  EXPECT_TRUE(info.authoritative);
  EXPECT_EQ(info.document["tag_name"], "v3.1");
}

TEST_F(ReleaseFeedTest, FailureWithoutCacheRaises) {
  server->set_route(kReleasePath, route(404, "missing"));
  try {
    toolsdl::github_release();
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_THAT(e.what(), HasSubstr("HTTP Error 404"));
  }
  // An unreadable cache counts as none.
  write_file(tools_dir() + "/.scrcpy-release.json", "{broken");
  // The route still answers 404. The broken cache must lead to the same DownloadError as an empty
  // one, not to a JSON parsing error.
  EXPECT_THROW(toolsdl::github_release(), DownloadError);
}

}  // namespace
}  // namespace velmora::test
