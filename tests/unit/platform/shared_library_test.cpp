/*
 * Loads real shared libraries from disk through the wrapper: a small test module whose symbols are
 * looked up and used, and a path where no file exists. Success is read from the object's truth
 * value, and the optional error string carries the reason for a failed load.
 */
#include "velmora/platform/shared_library.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/test_env.h"

namespace velmora::platform {
namespace {

TEST(SharedLibrary, OpensAModuleAndCallsItsFunction) {
  std::string error;
  SharedLibrary lib = SharedLibrary::open(VELMORA_TEST_MODULE, &error);
  ASSERT_TRUE(lib) << error;
  auto* twice = lib.function<int(int)>("velmora_test_module_twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  // symbol() gives an untyped address, so the cast has to match the module's own declaration.
  // function<int(int)>() above puts the signature in the call instead.
  auto* counter = static_cast<int*>(lib.symbol("velmora_test_module_counter"));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*counter, 1);
  EXPECT_EQ(lib.symbol("no_such_symbol_here"), nullptr);
}

TEST(SharedLibrary, MissingFileGivesAnEmptyObjectAndTheLoadersReason) {
  const std::string path = velmora::test::make_temp_dir("lib") + "/" + shared_library_file_name("nothing_here");
  std::string error;
  SharedLibrary lib = SharedLibrary::open(path, &error);
  EXPECT_FALSE(lib);
  // The loader's message has to contain the file name, which is why the missing file has a
  // distinctive one.
  EXPECT_NE(error.find("nothing_here"), std::string::npos) << error;
  // A lookup on an empty object gives null and does not crash.
  EXPECT_EQ(lib.symbol("velmora_test_module_twice"), nullptr);
}

TEST(SharedLibrary, MovedObjectOwnsTheLibraryAndTheSourceIsEmpty) {
  SharedLibrary a = SharedLibrary::open(VELMORA_TEST_MODULE);
  ASSERT_TRUE(a);
  SharedLibrary b = std::move(a);
  EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  ASSERT_TRUE(b);
  EXPECT_NE(b.symbol("velmora_test_module_twice"), nullptr);
}

TEST(SharedLibrary, FileNameFollowsTheSystemsRule) {
  EXPECT_EQ(shared_library_file_name("velmora_gui_entry"), "libvelmora_gui_entry.so");
}

}  // namespace
}  // namespace velmora::platform
