// POSIX-only cases of the private folder and of file identity: the folder's
// mode, names taken by a link or an open folder, a link back into a folder.
// What every system shares is in contract/files_contract_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_env.h"
#include "velmora/platform/files.h"
#include "velmora/platform/private_dir.h"

namespace velmora::platform {
namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the set-id and
// sticky bits, so an exact match with 0700 also rules those out. A failed lstat gives 0, which
// matches none of the expected modes.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

TEST(PrivateFolderPosix, TheFolderIsThisUsersWithMode0700) {
  const std::string parent = test::make_temp_dir("private");
  const auto folder = private_folder(parent, "style");
  ASSERT_TRUE(folder.has_value());
  // The effective user id ends the name, so for user 1000 it is "style-1000" and users sharing a
  // parent folder do not collide.
  EXPECT_EQ(*folder, parent + "/style-" + std::to_string(::geteuid()));
  EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST(PrivateFolderPosix, ALinkOrAnOpenFolderUnderTheNameIsPassedOver) {
  const std::string parent = test::make_temp_dir("private");
  const std::string elsewhere = test::make_temp_dir("private-target");
  // The target has the right mode itself, so the link is the only reason to refuse.
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
  const std::string linked = parent + "/" + private_folder_name("linked");
  ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
  EXPECT_FALSE(is_private_folder(linked)) << "a link to a private folder is no private folder";
  // The expected name is taken, so private_folder() must come back with another one instead of
  // failing or following the link.
  const auto fresh = private_folder(parent, "linked");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(*fresh, linked);
  EXPECT_EQ(mode_of(*fresh), 0700u);

  const std::string open = parent + "/" + private_folder_name("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // mkdir's mode is filtered by the umask; chmod sets exactly 0755.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  EXPECT_FALSE(is_private_folder(open));
  const auto other = private_folder(parent, "open");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, open);
  EXPECT_EQ(mode_of(open), 0755u) << "the open folder is left as it is";
}

TEST(FileIdentityPosix, ALinkBackIntoItsFolderIsThatFolder) {
  const std::string dir = test::make_temp_dir("identity");
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/loop").c_str()), 0);
  EXPECT_EQ(file_identity(dir + "/loop"), file_identity(dir));
  // Each "loop" step leads back to the same folder, so a walk that compares identities can notice
  // the cycle however long the path grows.
  EXPECT_EQ(file_identity(dir + "/loop/loop/loop"), file_identity(dir));
  const auto status = entry_status(dir + "/loop");
  ASSERT_TRUE(status.has_value());
  // is_link describes the entry itself and is_dir what it leads to, so both hold at once.
  EXPECT_TRUE(status->is_link);
  EXPECT_TRUE(status->is_dir);
}

}  // namespace
}  // namespace velmora::platform
