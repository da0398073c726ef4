// Reading what the publishers offer: the repository manifest, checksum lists,
// release assets, and which addresses may be fetched at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/toolsdl_fixtures.h"
#include "velmora/toolsdl/http.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"

namespace velmora::test {
namespace {

using ::testing::HasSubstr;
using toolsdl::parse_repository_manifest;

const QString kBase = QStringLiteral("https://repo.example/android/repository/");

// One manifest text, the host system asked for, and the record that must come out. The name
// becomes the test's suffix, so it may hold only letters, digits and underscores and must be
// unique in the table.
struct ManifestCase {
  const char* name;
  std::string xml;
  const char* os;
  std::string expected_json;  // the record as JSON
};

// Each archive differs on purpose. The macosx one has a plain relative name and a typed digest,
// the linux one a leading slash, capitals in the digest and no digest type, and the windows one a
// full address and a type in capitals. Three rows of the table share this text and differ only in
// the system they ask for.
std::string three_os_manifest() {
  return manifest_xml("35.0.2",
                      {{"macosx", "platform-tools_r35.0.2-darwin.zip", 11, std::string("aa11"), std::string("sha1")},
                       {"linux", "/platform-tools_r35.0.2-linux.zip", 22, std::string("BB22"), std::nullopt},
                       {"windows", "https://cdn.example/pt-win.zip", 33, std::string("cc33"), std::string("SHA256")}});
}

// What a manifest does not offer is left out of the expected JSON instead of being null or zero: a
// dropped digest takes its type with it, a system without an archive leaves just the version, and
// input without a platform-tools package gives {}. Bad input is expected to yield a smaller
// record, not an exception.
const ManifestCase kManifests[] = {
    {"DarwinWordIsMacosx", three_os_manifest(), "macosx",
     R"({"version":"35.0.2","url":"https://repo.example/android/repository/platform-tools_r35.0.2-darwin.zip","size":11,"checksum":"aa11","checksum_type":"sha1"})"},
    {"RelativeNameLosesLeadingSlashAndUnnamedDigestIsSha1", three_os_manifest(), "linux",
     R"({"version":"35.0.2","url":"https://repo.example/android/repository/platform-tools_r35.0.2-linux.zip","size":22,"checksum":"bb22","checksum_type":"sha1"})"},
    {"AbsoluteAddressIsKept", three_os_manifest(), "windows",
     R"({"version":"35.0.2","url":"https://cdn.example/pt-win.zip","size":33,"checksum":"cc33","checksum_type":"sha256"})"},
    {"SingleArchiveWithoutHostOsIsTaken", manifest_xml("34.0.5", {{"", "pt.zip", 5, std::nullopt, std::nullopt}}),
     "linux", R"({"version":"34.0.5","url":"https://repo.example/android/repository/pt.zip","size":5})"},
    {"NoMatchAmongSeveralGivesVersionOnly",
     manifest_xml("35.0.2", {{"macosx", "a.zip", 1, std::nullopt, std::nullopt},
                             {"windows", "b.zip", 2, std::nullopt, std::nullopt}}),
     "linux", R"({"version":"35.0.2"})"},
    {"NonHexChecksumIsIgnored",
     manifest_xml("35.0.2", {{"linux", "a.zip", 1, std::string("not-hex!"), std::string("sha1")}}), "linux",
     R"({"version":"35.0.2","url":"https://repo.example/android/repository/a.zip","size":1})"},
    {"NoPlatformToolsPackage",
     R"(<?xml version="1.0"?><sdk:sdk-repository xmlns:sdk="x"><remotePackage path="emulator"><revision><major>1</major><minor>2</minor><micro>3</micro></revision></remotePackage></sdk:sdk-repository>)",
     "linux", "{}"},
    {"UndeclaredPrefixesAndHostOsCase",
     R"(<repo><ns:remotePackage path="platform-tools"><ns:revision><ns:major>36</ns:major> <ns:minor>0</ns:minor>
        <ns:micro>1</ns:micro></ns:revision><ns:archives><ns:archive><ns:complete><ns:size>7</ns:size>
        <ns:checksum type="SHA1">ABCDEF</ns:checksum><ns:url> pt.zip </ns:url></ns:complete>
        <ns:host-os> Linux </ns:host-os></ns:archive></ns:archives></ns:remotePackage></repo>)",
     "linux",
     R"({"version":"36.0.1","url":"https://repo.example/android/repository/pt.zip","size":7,"checksum":"abcdef","checksum_type":"sha1"})"},
    {"NotXmlAtAll", "this is not a manifest", "linux", "{}"},
};

class ManifestTest : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestTest, ReadsTheRecord) {
  const ManifestCase& c = GetParam();
  PlatformToolsArchive r = parse_repository_manifest(QByteArray::fromStdString(c.xml), c.os, kBase);
  // Both sides are JSON values here, so spacing in the expected text plays no part; the exact
  // spelling of the output is covered by ManifestOrder.
  EXPECT_EQ(r.to_json(), util::json_parse(c.expected_json));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestTest, ::testing::ValuesIn(kManifests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestOrder, RecordKeysKeepTheirOrder) {
  PlatformToolsArchive r = parse_repository_manifest(QByteArray::fromStdString(three_os_manifest()), "linux", kBase);
  // The first 24 characters run from the opening brace to the "u" that starts the second key,
  // which is enough to show that version is written before url.
  EXPECT_EQ(util::json_line(r.to_json()).substr(0, 24), R"({"version": "35.0.2", "u)");
}

// An expected value of nullopt means that no line of the list may be taken for the asset.
struct SumsCase {
  const char* name;
  const char* list;
  std::optional<std::string> expected;
};

// A line counts only when its name field, after any leading stars, equals the whole asset name.
// Thus "scrcpy-win64-v3.1.zip.asc" and "x-scrcpy-win64-v3.1.zip" both fail, although each contains
// the name. The digest comes back in lower case, as ABC123 to abc123 shows.
const SumsCase kSums[] = {
    {"BinaryMarker", "ABC123 *scrcpy-win64-v3.1.zip\n", "abc123"},
    {"TwoBlanks", "def456  scrcpy-win64-v3.1.zip", "def456"},
    {"CrLfAndOtherLinesFirst", "111  scrcpy-win32-v3.1.zip\r\n222  scrcpy-win64-v3.1.zip\r\n", "222"},
    {"SeveralStars", "333 **scrcpy-win64-v3.1.zip", "333"},
    {"OneFieldLinesSkipped", "scrcpy-win64-v3.1.zip\n444 scrcpy-win64-v3.1.zip", "444"},
    {"PrefixOfTheNameIsNoMatch", "555  scrcpy-win64-v3.1.zip.asc\n666  x-scrcpy-win64-v3.1.zip", std::nullopt},
    {"Empty", "", std::nullopt},
};

class Sha256ListTest : public ::testing::TestWithParam<SumsCase> {};

TEST_P(Sha256ListTest, FindsTheAssetLine) {
  const SumsCase& c = GetParam();
  std::optional<QString> got = toolsdl::sha256_for_asset(QString::fromUtf8(c.list), "scrcpy-win64-v3.1.zip");
  if (c.expected) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->toStdString(), *c.expected);
  } else {
    // The streamed text is evaluated only when the check fails, and then got holds a value, so
    // reading through it here is fine.
    EXPECT_FALSE(got.has_value()) << got->toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Sha256ListTest, ::testing::ValuesIn(kSums),
                         [](const auto& info) { return std::string(info.param.name); });

// Each address ends in the asset's own name, so a test can tell from the address alone which entry
// was picked. The order of the names is kept, which matters where the first match wins.
util::Json release(std::initializer_list<const char*> names) {
  util::Json assets = util::Json::array();
  for (const char* n : names) assets.push_back({{"name", n}, {"browser_download_url", std::string("https://h/") + n}});
  return {{"tag_name", "v3.1"}, {"assets", assets}};
}

TEST(ScrcpyAssetTest, PrefersTheWantedFlavourThenAnyWindowsZip) {
  // The win32 archive stands before the win64 one, so finding win64 proves that the flavour
  // decides and not the position.
  util::Json doc = release({"scrcpy-win32-v3.1.zip", "sha256sums.txt", "scrcpy-win64-v3.1.zip", "SHA256SUMS"});
  toolsdl::ScrcpyAsset a64 = toolsdl::choose_scrcpy_asset(doc, "win64");
  EXPECT_EQ(a64.name, "scrcpy-win64-v3.1.zip");
  EXPECT_EQ(a64.url, "https://h/scrcpy-win64-v3.1.zip");
  ASSERT_TRUE(a64.checksums_url.has_value());
  EXPECT_EQ(*a64.checksums_url, "https://h/sha256sums.txt");  // first match, any case
  EXPECT_EQ(toolsdl::choose_scrcpy_asset(doc, "win32").name, "scrcpy-win32-v3.1.zip");

  // No name contains "win64" here, so the choice falls back to a zip for Windows of unstated
  // flavour; the Linux tarball must not be taken. Without a checksum list the address of one stays
  // unset.
  toolsdl::ScrcpyAsset fallback =
      toolsdl::choose_scrcpy_asset(release({"scrcpy-linux.tar.gz", "scrcpy-windows.zip"}), "win64");
  EXPECT_EQ(fallback.name, "scrcpy-windows.zip");
  EXPECT_FALSE(fallback.checksums_url.has_value());
}

TEST(ScrcpyAssetTest, NoWindowsZipIsNotFound) {
  // Three ways to have nothing usable: assets without a Windows zip (a win64 tarball does not
  // count), no assets key, and an assets value that is a string instead of an array. All must end
  // in the same error, not in a JSON type error.
  for (const util::Json& doc : {release({"scrcpy-linux.tar.gz", "scrcpy-win64.tar.gz"}), util::Json{{"tag_name", "v1"}},
                                util::Json{{"assets", "nonsense"}}}) {
    try {
      toolsdl::choose_scrcpy_asset(doc, "win64");
      FAIL() << doc.dump();
    } catch (const ADBNotFoundError& e) {
      EXPECT_STREQ(e.what(), "No suitable scrcpy Windows release asset was found.");
    }
  }
}

struct UrlCase {
  const char* url;
  bool allowed;
};

// The loopback-only switch outlives a single test, so it is lifted just for these cases and set
// again afterwards; otherwise later tests could contact real hosts.
class UrlRuleTest : public ::testing::TestWithParam<UrlCase> {
 protected:
  void SetUp() override { toolsdl::set_loopback_only_for_tests(false); }  // the product's rule
  void TearDown() override { toolsdl::set_loopback_only_for_tests(true); }
};

TEST_P(UrlRuleTest, HttpsEverywherePlainHttpOnlyOnLoopback) {
  const UrlCase& c = GetParam();
  if (c.allowed) {
    EXPECT_NO_THROW(toolsdl::check_url_allowed(c.url));
  } else {
    EXPECT_THROW(toolsdl::check_url_allowed(c.url), DownloadError);
  }
}

const UrlCase kUrls[] = {
    {"https://dl.google.com/android/repository/repository2-3.xml", true},
    {"https://api.github.com/repos/Genymobile/scrcpy/releases/latest", true},
    {"http://127.0.0.1:8080/x", true},
    {"http://127.10.0.3/x", true},
    {"http://localhost:1234/x", true},
    {"http://[::1]:80/x", true},
    {"http://dl.google.com/android/repository/repository2-3.xml", false},
    {"http://128.0.0.1/x", false},
    {"http://127.0.0.1.evil.example/x", false},
    {"ftp://127.0.0.1/x", false},
    {"file:///etc/passwd", false},
    {"not a url", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, UrlRuleTest, ::testing::ValuesIn(kUrls));

TEST(LoopbackGuardTest, DefaultEndpointsFailLoudlyInTests) {
  toolsdl::set_loopback_only_for_tests(true);
  // An empty lookup removes overrides, so the built-in addresses are the ones put to the guard.
  set_endpoint_lookup({});
  EXPECT_EQ(platform_tools_repo_xml_url(), "https://dl.google.com/android/repository/repository2-3.xml");
  EXPECT_EQ(scrcpy_releases_api_url(), "https://api.github.com/repos/Genymobile/scrcpy/releases/latest");
  try {
    toolsdl::http_get(platform_tools_repo_xml_url(), {});
    FAIL();
  } catch (const DownloadError& e) {
    EXPECT_THAT(e.what(), HasSubstr("only loopback addresses are allowed here"));
  }
  // The manifest reader swallows it into an empty record rather than reaching out.
  EXPECT_TRUE(latest_adb_archive().empty());
}

TEST(EndpointTest, SettingsOverrideTheHostAddresses) {
  set_endpoint_lookup([](const QString& key) -> std::optional<QString> {
    // The blanks around the value and its final slash must both go, or the joined addresses below
    // would contain a space or a double slash.
    if (key == TOOLS_REPOSITORY_URL_KEY) return QStringLiteral(" https://mirror.example/sdk/ ");
    if (key == SCRCPY_RELEASE_URL_KEY) return QStringLiteral("");  // empty keeps the default
    return std::nullopt;
  });
  EXPECT_EQ(platform_tools_repo_xml_url(), "https://mirror.example/sdk/android/repository/repository2-3.xml");
  EXPECT_EQ(platform_tools_latest_url("windows"),
            "https://mirror.example/sdk/android/repository/platform-tools-latest-windows.zip");
  EXPECT_EQ(scrcpy_releases_api_url(), "https://api.github.com/repos/Genymobile/scrcpy/releases/latest");
  // The lookup stays installed after the test body ends, so it is cleared for whatever runs next
  // in this process.
  set_endpoint_lookup({});
}

TEST(DigestTest, NamedDigestsAndUnknownNames) {
  std::string dir = make_temp_dir("digest");
  QString path = QString::fromStdString(dir + "/f");
  // "abc" is the usual published test message for the SHA family, so the expected digests do not
  // depend on this implementation.
  write_file(path, "abc");
  EXPECT_EQ(toolsdl::file_digest(path, "sha1"), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
  // The digest name is accepted in capitals and with a hyphen, just as "sha1" is without either.
  EXPECT_EQ(toolsdl::file_digest(path, "SHA-256"),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // An unsupported algorithm gives no value even though the file is readable, so a caller can tell
  // it from a digest that does not match.
  EXPECT_FALSE(toolsdl::file_digest(path, "md5").has_value());
  EXPECT_FALSE(toolsdl::file_digest(path, "crc32").has_value());
}

}  // namespace
}  // namespace velmora::test
