// The libraries the engine opens on first use: the tables are complete and
// work, a missing library or function is reported by name, and the
// `velmora` program starts without any of them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "simdevice/sim_fixture.h"
#include "velmora/libs/curl_api.h"
#include "velmora/libs/library_names.h"
#include "velmora/libs/table_loader.h"
#include "velmora/libs/zip_api.h"
#include "velmora/state/credentials.h"

namespace {

using velmora::libs::detail::TableLoader;

// Checks that the libraries opened on demand are absent at start-up, yet load and work once they
// are asked for. Start-up is judged by the dynamic loader's list for the velmora program, later
// loads by the test process's own memory map, which this function returns as text. The curl and
// zip tests call through the function tables without a network or an archive, and TableLoader is
// used directly to provoke a missing library and a missing function. The keychain test needs a
// process in which QtKeychain has not been mapped yet.
std::string mapped_files() {
  std::ifstream in("/proc/self/maps");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OnDemandLibraries, TheProgramStartsWithoutThem) {
  // What the dynamic loader maps before main runs, as ldd shows it.
  const auto r = velmora::test::run_program({VELMORA_BIN, "-V"}, nullptr, 30.0, {"LD_TRACE_LOADED_OBJECTS=1"});
  // With that variable set, the loader prints the libraries and ends without running main.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Proves that the list was really printed: with empty output the checks for absent names below
  // would pass for nothing.
  ASSERT_NE(r.out.find("libQt5Core.so"), std::string::npos) << r.out;
  for (const char* name :
       {"libcurl", "libzip", "libqt5keychain", "libQt5DBus", "libdbus-1", "libssl", "libvelmora_keychain"})
    EXPECT_EQ(r.out.find(name), std::string::npos) << name << " is loaded at start-up:\n" << r.out;
}

TEST(OnDemandLibraries, CurlOpensWithEveryFunctionAndWorks) {
  std::string why;
  const velmora::libs::CurlApi* curl = velmora::libs::curl_api(&why);
  ASSERT_NE(curl, nullptr) << why;
  EXPECT_EQ(velmora::libs::curl_api(), curl) << "opened once per process";
  EXPECT_STREQ(curl->easy_strerror(CURLE_OK), "No error");
  CURL* easy = curl->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  // libcurl writes a long for this query, so a smaller type would be overrun.
  long code = -1;
  EXPECT_EQ(curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  // No transfer was started, so there is no response code yet. The address above is merely stored.
  EXPECT_EQ(code, 0);
  curl->easy_cleanup(easy);
  curl_slist* list = curl->slist_append(nullptr, "A: b");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->data, "A: b");
  // Appending to null made a new list, which has to be freed as a whole.
  curl->slist_free_all(list);
  EXPECT_NE(mapped_files().find(VELMORA_CURL_LIBRARY), std::string::npos);
}

TEST(OnDemandLibraries, ZipOpensWithEveryFunctionAndWorks) {
  std::string why;
  const velmora::libs::ZipApi* zip = velmora::libs::zip_api(&why);
  ASSERT_NE(zip, nullptr) << why;
  int code = 0;
  // The failed open returns null and puts its reason into code, which the error calls below turn
  // into text.
  EXPECT_EQ(zip->open("/nonexistent/velmora/archive.zip", ZIP_RDONLY, &code), nullptr);
  EXPECT_EQ(code, ZIP_ER_NOENT);
  zip_error_t error;
  zip->error_init_with_code(&error, code);
  EXPECT_EQ(zip->error_code_zip(&error), ZIP_ER_NOENT);
  EXPECT_STREQ(zip->error_strerror(&error), "No such file");
  // Comes last because it releases the text that error_strerror may have made.
  zip->error_fini(&error);
}

TEST(OnDemandLibraries, AMissingLibraryOrFunctionIsNamed) {
  TableLoader absent("libvelmora-no-such-library.so.7", "libnothing");
  int (*fn)() = nullptr;
  // Asking for a function after the library failed to open is allowed: the pointer stays null and
  // finish reports the failure.
  absent.get(fn, "anything");
  EXPECT_FALSE(absent.finish());
  EXPECT_EQ(fn, nullptr);
  // rfind with position 0 tests the beginning of the text.
  EXPECT_EQ(absent.why().rfind("libnothing is not available (", 0), 0u) << absent.why();
  EXPECT_NE(absent.why().find("libvelmora-no-such-library.so.7"), std::string::npos) << absent.why();

  TableLoader zip(VELMORA_ZIP_LIBRARY, "libzip");
  // decltype takes the type from the header without using the function, so libzip need not be
  // linked for it.
  decltype(&::zip_fclose) present = nullptr;
  int (*missing)() = nullptr;
  zip.get(present, "zip_fclose");
  zip.get(missing, "zip_no_such_function");
  EXPECT_NE(present, nullptr);
  // One missing function fails the whole table, although zip_fclose was found.
  EXPECT_FALSE(zip.finish());
  EXPECT_EQ(zip.why(), "libzip has no function zip_no_such_function");
}

TEST(OnDemandLibraries, TheKeychainModuleOpensWithTheFirstPasswordCall) {
  ASSERT_EQ(mapped_files().find("libqt5keychain"), std::string::npos) << "QtKeychain is linked into the engine";
  // No credential service runs here: the call fails, but it must go through
  // the module and QtKeychain.
  velmora::credentials::KeychainCredentialStore store(3000);
  EXPECT_EQ(store.read(QStringLiteral("velmora-test"), QStringLiteral("nobody")), QString());
  // The map is read again because the text from before the call is a snapshot.
  const std::string maps = mapped_files();
  EXPECT_NE(maps.find(VELMORA_KEYCHAIN_MODULE), std::string::npos);
  EXPECT_NE(maps.find("libqt5keychain"), std::string::npos);
}

}  // namespace
