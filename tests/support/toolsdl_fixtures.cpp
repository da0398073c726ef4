#include "support/toolsdl_fixtures.h"

#include <zip.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"
#include "velmora/platform/system.h"
#include "velmora/toolsdl/http.h"
#include "velmora/toolsdl/toolsdl.h"

namespace velmora::test {

// libzip writes to a path here, so the archive is built in a fresh temporary folder and read back
// as bytes. A name ending in '/' becomes a folder entry and its data is ignored.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string path = make_temp_dir("zip") + "/a.zip";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last argument 0 leaves the buffer with the caller: libzip reads it only in zip_close,
      // so `entries` must stay alive and unchanged until then.
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful add hands the source to the archive; after a failed one it still belongs to
      // us.
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) throw std::runtime_error("cannot add " + e.name + ": " + zip_strerror(za));
    auto i = static_cast<zip_uint64_t>(idx);
    if (e.store) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
    // The Unix mode sits in the upper 16 bits of the attributes: 0100755 is 0x81ED and is stored
    // as 0x81ED0000.
    if (e.unix_mode) zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
  }
  // The file is written only here, so it cannot be read back earlier.
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip_close failed: ") + zip_strerror(za));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A kill-server call with the log variable set adds a line with the script's own path ($0), which
// tells copies of adb apart, and prints no banner. Other calls print the banner whatever their
// arguments. `version` lands inside a single-quoted printf format, so it must hold no quote,
// percent sign or backslash.
std::string fake_adb_script(const std::string& version) {
  return "#!/bin/sh\n"
         "if [ \"$1\" = kill-server ] && [ -n \"$VELMORA_TEST_ADB_LOG\" ]; then echo \"kill-server $0\" >> "
         "\"$VELMORA_TEST_ADB_LOG\"; exit 0; fi\n"
         "printf 'Android Debug Bridge version 1.0.41\\nVersion " +
         version + "\\n'\n";
}

static std::string hex(QCryptographicHash::Algorithm a, const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), a).toHex().toStdString();
}
std::string sha1_hex(const std::string& bytes) { return hex(QCryptographicHash::Sha1, bytes); }
std::string sha256_hex(const std::string& bytes) { return hex(QCryptographicHash::Sha256, bytes); }

std::string read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

void write_file(const QString& path, const std::string& bytes) {
  // Opening a file does not create its parent folders, so they are made first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write test file");
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// QDir::System also lists broken links, so leftovers of that kind show up. The sort is
// case-sensitive: "B" comes before "a".
QStringList folder_entries(const QString& path) {
  QStringList list = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  list.sort();
  return list;
}

std::string platform_tools_zip(const std::string& adb_name, const std::string& version, std::vector<ZipEntry> extra) {
  std::vector<ZipEntry> entries{{"platform-tools/", "", std::nullopt},
                                {"platform-tools/" + adb_name, fake_adb_script(version), 0100755}};
  // Extras follow the script, so one named like the adb entry replaces its content in make_zip.
  for (auto& e : extra) entries.push_back(std::move(e));
  return make_zip(entries);
}

// Splits "35.0.2" into 35, 0 and 2. Three parts are needed: with fewer the last is repeated, so
// "35.1" gives 35, 1 and 1. Values go into the XML unescaped and must hold no '<' or '&'. The
// build-tools package stands first, so a reader has to select by path rather than take the first
// package.
std::string manifest_xml(const std::string& version, const std::vector<ManifestArchive>& archives) {
  std::string major = version.substr(0, version.find('.'));
  std::string rest = version.substr(version.find('.') + 1);
  std::string minor = rest.substr(0, rest.find('.'));
  std::string micro = rest.substr(rest.find('.') + 1);
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sdk:sdk-repository xmlns:sdk=\"http://schemas.android.com/sdk/android/repo/repository2/03\">\n"
      "  <remotePackage path=\"build-tools;35.0.0\">\n"
      "    <revision><major>35</major><minor>0</minor><micro>0</micro></revision>\n"
      "    <archives><archive><complete><size>1</size><checksum type=\"sha1\">00</checksum>"
      "<url>build-tools.zip</url></complete></archive></archives>\n"
      "  </remotePackage>\n"
      "  <remotePackage path=\"platform-tools\">\n"
      "    <type-details/>\n"
      "    <revision>\n      <major>" +
      major + "</major>\n      <minor>" + minor + "</minor>\n      <micro>" + micro +
      "</micro>\n    </revision>\n"
      "    <display-name>Android SDK Platform-Tools</display-name>\n"
      "    <archives>\n";
  for (const auto& a : archives) {
    x += "      <archive>\n        <complete>\n";
    // An unset field leaves out its whole element, which lets a test serve a manifest without a
    // size or checksum.
    if (a.size) x += "          <size>" + std::to_string(*a.size) + "</size>\n";
    if (a.checksum) {
      x += "          <checksum";
      if (a.checksum_type) x += " type=\"" + *a.checksum_type + "\"";
      x += ">" + *a.checksum + "</checksum>\n";
    }
    x += "          <url>" + a.url + "</url>\n        </complete>\n";
    if (!a.host_os.empty()) x += "        <host-os>" + a.host_os + "</host-os>\n";
    x += "      </archive>\n";
  }
  x += "    </archives>\n  </remotePackage>\n</sdk:sdk-repository>\n";
  return x;
}

void ToolCacheTest::SetUp() {
  // Must be read before HOME is replaced below; TearDown puts it back.
  if (auto h = platform::getenv("HOME")) saved_home_ = *h;
  home = make_temp_dir("home");
  ::setenv("HOME", home.c_str(), 1);
  // Only the path is set; the file appears with the first recorded kill-server call.
  adb_log = home + "/adb-calls.log";
  ::setenv("VELMORA_TEST_ADB_LOG", adb_log.c_str(), 1);
  // Should anything run a real adb, it talks to a private server port.
  ::setenv("ANDROID_ADB_SERVER_PORT", std::to_string(free_port()).c_str(), 1);
  platform::set_os_profile_for_tests(platform::linux_os_profile());
  server = std::make_unique<HttpTestServer>();
  // The lookup captures a copy of the address, not the server.
  std::string base = server->url();
  set_endpoint_lookup([base](const QString& key) -> std::optional<QString> {
    if (key == TOOLS_REPOSITORY_URL_KEY || key == SCRCPY_RELEASE_URL_KEY) return QString::fromStdString(base);
    // ADD_FAILURE marks the test as failed but does not return, so the lambda can still give the
    // caller an address.
    ADD_FAILURE() << "unexpected endpoint key " << key.toStdString();
    return QStringLiteral("http://127.0.0.1:9/");
  });
  // A default address leaking into a test fails instead of reaching a real host.
  toolsdl::set_loopback_only_for_tests(true);
}

void ToolCacheTest::TearDown() {
  server->stop();
  set_endpoint_lookup({});
  platform::set_os_profile_for_tests(std::nullopt);
  ::unsetenv("VELMORA_TEST_ADB_LOG");
  ::unsetenv("ANDROID_ADB_SERVER_PORT");
  if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
}

// A `digest` other than "sha1" or "sha256" leaves out the checksum. `version` changes only the
// manifest's revision; the file names keep r35.0.2.
void ToolCacheTest::serve_platform_tools(const std::string& zip, const std::string& host_os, const std::string& digest,
                                         const std::string& version) {
  ManifestArchive a;
  a.host_os = host_os;
  // Relative to the manifest's folder. archive_path builds the same name for the route, so change
  // both together.
  a.url = "platform-tools_r35.0.2-" + host_os + ".zip";
  a.size = zip.size();
  if (digest == "sha1") {
    a.checksum = sha1_hex(zip);
    a.checksum_type = "sha1";
  } else if (digest == "sha256") {
    a.checksum = sha256_hex(zip);
    a.checksum_type = "sha256";
  }
  // A decoy for a different system, listed before the real archive: code that ignores host-os
  // would pick its wrong size and digest. "linux" gets a macosx decoy and other values a linux
  // one, so the two never share a system.
  ManifestArchive other{host_os == "linux" ? "macosx" : "linux", "platform-tools_r35.0.2-other.zip", 3,
                        std::string("abc"), std::string("sha1")};
  HttpRoute m;
  m.body = manifest_xml(version, {other, a});
  server->set_route(kManifestPath, m);
  HttpRoute z;
  z.body = zip;
  server->set_route(archive_path(host_os), z);
}

// One "kill-server <path>" line per call, oldest first; without a log file the result is empty.
std::vector<std::string> ToolCacheTest::kill_calls() const {
  std::vector<std::string> out;
  std::ifstream in(adb_log);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace velmora::test
