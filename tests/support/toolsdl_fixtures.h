#pragma once
// Shared pieces of the tool cache tests: zip archives built with libzip, a
// stand-in adb, manifests and release documents served by the loopback
// HTTP server, and a fresh HOME per test.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_test_server.h"

namespace velmora::test {

struct ZipEntry {
  ZipEntry(std::string n, std::string d, std::optional<std::uint32_t> mode = std::nullopt, bool stored = false)
      : name(std::move(n)), data(std::move(d)), unix_mode(mode), store(stored) {}
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // e.g. 0100755; a link: 0120777
  bool store = false;                      // no compression (lets a test damage the bytes)
};
// A route with a status and a body.
inline HttpRoute route(int status, std::string body) {
  HttpRoute r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The archive's bytes.
std::string make_zip(const std::vector<ZipEntry>& entries);

// A shell script standing in for adb: prints a version banner, and records
// "kill-server" calls in the file named by VELMORA_TEST_ADB_LOG.
std::string fake_adb_script(const std::string& version = "35.0.2-test");

std::string sha1_hex(const std::string& bytes);
std::string sha256_hex(const std::string& bytes);
std::string read_file(const QString& path);
void write_file(const QString& path, const std::string& bytes);
// Entry names of a folder, sorted (hidden entries included).
QStringList folder_entries(const QString& path);

// An archive that holds platform-tools/<adb>.
std::string platform_tools_zip(const std::string& adb_name = "adb", const std::string& version = "35.0.2-test",
                               std::vector<ZipEntry> extra = {});

struct ManifestArchive {
  std::string host_os;  // "" for none
  std::string url;
  std::optional<std::size_t> size;
  std::optional<std::string> checksum;
  std::optional<std::string> checksum_type;  // attribute value; nothing for none
};
std::string manifest_xml(const std::string& version, const std::vector<ManifestArchive>& archives);

// Fresh HOME, every endpoint on the loopback server, the Linux OS profile,
// a private adb server port for anything that might start a real adb.
class ToolCacheTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Serves a manifest that names `zip` for `host_os` with its size and digest
  // (`digest`: "sha1", "sha256" or "" for none), and the archive itself.
  void serve_platform_tools(const std::string& zip, const std::string& host_os = "linux",
                            const std::string& digest = "sha1", const std::string& version = "35.0.2");
  static constexpr const char* kManifestPath = "/android/repository/repository2-3.xml";
  static std::string archive_path(const std::string& host_os) {
    return "/android/repository/platform-tools_r35.0.2-" + host_os + ".zip";
  }
  std::vector<std::string> kill_calls() const;

  std::unique_ptr<HttpTestServer> server;
  std::string home;
  std::string adb_log;

 private:
  std::optional<std::string> saved_home_;
};

}  // namespace velmora::test
