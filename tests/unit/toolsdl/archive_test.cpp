// Extraction that stays inside its target, and the swap with rollback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <filesystem>

#include "support/test_env.h"
#include "support/toolsdl_fixtures.h"
#include "velmora/platform/system.h"
#include "velmora/toolsdl/toolsdl.h"

namespace velmora::test {
namespace {

using ::testing::HasSubstr;

// Each test gets a fresh folder from SetUp, with a.zip at its top. Extraction targets are
// subfolders of the same folder, so a test can also look beside its target for files that escaped
// it.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = QString::fromStdString(make_temp_dir("extract"));
    archive = dir + "/a.zip";
  }
  // The OS profile override outlives a single test object. Resetting it here rather than at the
  // end of a test body means a fatal assertion cannot carry the Windows profile into the next
  // test.
  void TearDown() override { platform::set_os_profile_for_tests(std::nullopt); }
  // The third field of an entry is its Unix mode, type bits included: 0100755 is a regular
  // executable file, 0120777 a symbolic link. nullopt stands for an entry that carries no mode.
  void write_zip(const std::vector<ZipEntry>& entries) { write_file(archive, make_zip(entries)); }
  QString dir;
  QString archive;
};

TEST_F(ExtractTest, BackslashNamesBecomeFolders) {
  // The doubled backslashes are single ones in the stored name. Taken literally on a POSIX host,
  // the first name would give one file called tools\bin\adb.exe instead of three levels. The
  // second name has a "." part and an empty part, and both must vanish.
  write_zip({{"tools\\bin\\adb.exe", "exe", std::nullopt}, {"tools/./lib//x.dll", "dll", std::nullopt}});
  toolsdl::extract_zip(archive, dir + "/out");
  EXPECT_EQ(read_file(dir + "/out/tools/bin/adb.exe"), "exe");
  EXPECT_EQ(read_file(dir + "/out/tools/lib/x.dll"), "dll");
}

TEST_F(ExtractTest, FlattenDropsTheSingleTopFolder) {
  write_zip({{"scrcpy-win64-v3.1/", "", std::nullopt},
             {"scrcpy-win64-v3.1/scrcpy.exe", "s", std::nullopt},
             {"scrcpy-win64-v3.1/icons/a.png", "p", std::nullopt}});
  // With the third argument, the contents land in that folder and a shared top folder is stripped:
  // scrcpy-win64-v3.1/icons/a.png becomes scrcpy-new/icons/a.png. The two-argument form keeps the
  // names as they are.
  toolsdl::extract_zip(archive, dir, dir + "/scrcpy-new");
  EXPECT_EQ(folder_entries(dir + "/scrcpy-new"), (QStringList{"icons", "scrcpy.exe"}));
  EXPECT_EQ(read_file(dir + "/scrcpy-new/icons/a.png"), "p");
}

TEST_F(ExtractTest, FlattenKeepsNamesWhenThereAreSeveralTopEntries) {
  // README.txt sits beside scrcpy/, so there is no single top folder to drop. Stripping the first
  // part anyway would leave README.txt without a name.
  write_zip({{"scrcpy/scrcpy.exe", "s", std::nullopt}, {"README.txt", "r", std::nullopt}});
  toolsdl::extract_zip(archive, dir, dir + "/scrcpy-new");
  EXPECT_EQ(folder_entries(dir + "/scrcpy-new"), (QStringList{"README.txt", "scrcpy"}));
  EXPECT_EQ(read_file(dir + "/scrcpy-new/scrcpy/scrcpy.exe"), "s");
}

TEST_F(ExtractTest, LinkInsideTheTargetIsWrittenAsAPlainFile) {
  // A zip stores a link's target as the entry's content. The target of up.so passes through ".."
  // but resolves to pt/lib/real.so, still inside the output folder, so it must not cause a
  // refusal.
  write_zip({{"pt/lib/real.so", "lib", 0100644},
             {"pt/lib/alias.so", "real.so", 0120777},
             {"pt/up.so", "lib/../lib/real.so", 0120777}});
  toolsdl::extract_zip(archive, dir + "/out");
  QFileInfo alias(dir + "/out/pt/lib/alias.so");
  EXPECT_FALSE(alias.isSymLink());
  // The file holds the target's name, not the bytes of the library ("lib"): the link is neither
  // created nor followed.
  EXPECT_EQ(read_file(alias.filePath()), "real.so");
  EXPECT_TRUE(QFileInfo::exists(dir + "/out/pt/up.so"));
}

TEST_F(ExtractTest, RefusedArchiveWritesNothing) {
  // The unsafe member comes last: nothing before it may have been written.
  write_zip({{"pt/adb", "a", 0100755}, {"pt/../../outside", "x", std::nullopt}});
  // From out/pt the first ".." leads to out and the second to the test folder, so the member would
  // land at dir/outside, the path checked below.
  EXPECT_THROW(toolsdl::extract_zip(archive, dir + "/out"), ADBError);
  EXPECT_FALSE(QFileInfo::exists(dir + "/out/pt/adb"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/outside"));
}

TEST_F(ExtractTest, ExecutableBitsFollowTheArchiveOffWindows) {
  // The three entries cover an executable mode, a mode without execute bits, and no mode at all.
  write_zip({{"pt/run", "#!/bin/sh\n", 0100750}, {"pt/data", "d", 0100644}, {"pt/plain", "p", std::nullopt}});
  platform::set_os_profile_for_tests(platform::linux_os_profile());
  toolsdl::extract_zip(archive, dir + "/linux");
  struct stat st {};
  ::stat(QFile::encodeName(dir + "/linux/pt/run").constData(), &st);
  // The archive says 0750 but the file gets 0755: the stored mode only decides whether the file is
  // executable and is not copied bit for bit.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::stat(QFile::encodeName(dir + "/linux/pt/data").constData(), &st);
  // Masking with 0111 looks at the execute bits alone and leaves the read and write bits open.
  EXPECT_EQ(st.st_mode & 0111, 0u);
  ::stat(QFile::encodeName(dir + "/linux/pt/plain").constData(), &st);
  EXPECT_EQ(st.st_mode & 0111, 0u);

  platform::set_os_profile_for_tests(platform::windows_os_profile());
  // A separate folder keeps the 0755 file of the Linux run out of this check. The profile, not the
  // real host, decides whether execute bits are applied.
  toolsdl::extract_zip(archive, dir + "/win");
  ::stat(QFile::encodeName(dir + "/win/pt/run").constData(), &st);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(ExtractTest, ExistingFileIsReplaced) {
  // The old text is longer than the new one on purpose. Writing over it without truncating would
  // leave "new old old old".
  write_file(dir + "/out/pt/adb", "old old old old");
  write_zip({{"pt/adb", "new", std::nullopt}});
  toolsdl::extract_zip(archive, dir + "/out");
  EXPECT_EQ(read_file(dir + "/out/pt/adb"), "new");
}

// ---- swap ----

class SwapTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = QString::fromStdString(make_temp_dir("swap")); }
  QString dir;
};

TEST_F(SwapTest, FirstInstallIsAMove) {
  write_file(dir + "/new/adb", "v1");
  // Nothing has created the cache folder yet, so the swap has to make the destination's parent
  // itself.
  toolsdl::swap_dir(dir + "/new", dir + "/cache/platform-tools");
  EXPECT_EQ(read_file(dir + "/cache/platform-tools/adb"), "v1");
  EXPECT_FALSE(QFileInfo::exists(dir + "/new"));
  EXPECT_FALSE(QFileInfo::exists(dir + "/cache/platform-tools.old"));
}

TEST_F(SwapTest, ReplacedCopyIsKeptAsOldAndTheOlderOneDropped) {
  write_file(dir + "/pt/adb", "v2");
  write_file(dir + "/pt.old/adb", "v1");
  // This marker exists only in the oldest copy. If v2 were merged into pt.old instead of replacing
  // it, the file would survive and show up in the listing below.
  write_file(dir + "/pt.old/only-in-v1", "x");
  write_file(dir + "/new/adb", "v3");
  toolsdl::swap_dir(dir + "/new", dir + "/pt");
  EXPECT_EQ(read_file(dir + "/pt/adb"), "v3");
  EXPECT_EQ(folder_entries(dir + "/pt.old"), QStringList{"adb"});
  EXPECT_EQ(read_file(dir + "/pt.old/adb"), "v2");
}

TEST_F(SwapTest, FailedMoveRestoresTheOldCopy) {
  write_file(dir + "/pt/adb", "v2");
  // The source does not exist, so the new copy can never arrive. The error must leave v2 under its
  // own name, not stranded as pt.old.
  EXPECT_THROW(toolsdl::swap_dir(dir + "/missing", dir + "/pt"), ADBError);
  EXPECT_EQ(read_file(dir + "/pt/adb"), "v2");
  EXPECT_FALSE(QFileInfo::exists(dir + "/pt.old"));
}

TEST_F(SwapTest, MoveIntoAnImpossiblePlaceRaises) {
  // The destination's parent is a file, so the move cannot happen.
  write_file(dir + "/blocker", "file");
  write_file(dir + "/new/adb", "v3");
  EXPECT_THROW(toolsdl::swap_dir(dir + "/new", dir + "/blocker/pt"), ADBError);
  // The staged copy must survive a failed swap, since it is the only one there is.
  EXPECT_EQ(read_file(dir + "/new/adb"), "v3");
}

// ---- adb beside scrcpy ----

class SyncTest : public ToolCacheTest {};

TEST_F(SyncTest, CopiesAdbAndItsDllsOnWindowsOnly) {
  write_file(adb_dir() + "/adb.exe", "adb");
  write_file(adb_dir() + "/AdbWinApi.dll", "api");
  // fastboot.exe is here to show that the copy takes named files, not the whole folder.
  // AdbWinUsbApi.dll is left out of the source to show that a missing DLL is skipped without an
  // error.
  write_file(adb_dir() + "/fastboot.exe", "fb");
  write_file(scrcpy_dir() + "/scrcpy.exe", "s");
  write_file(scrcpy_dir() + "/adb.exe", "scrcpy's own adb");

  toolsdl::sync_scrcpy_adb();  // Linux profile: nothing
  EXPECT_EQ(read_file(scrcpy_dir() + "/adb.exe"), "scrcpy's own adb");

  platform::set_os_profile_for_tests(platform::windows_os_profile());
  toolsdl::sync_scrcpy_adb();
  EXPECT_EQ(read_file(scrcpy_dir() + "/adb.exe"), "adb");
  EXPECT_EQ(read_file(scrcpy_dir() + "/AdbWinApi.dll"), "api");
  EXPECT_FALSE(QFileInfo::exists(scrcpy_dir() + "/AdbWinUsbApi.dll"));
  EXPECT_FALSE(QFileInfo::exists(scrcpy_dir() + "/fastboot.exe"));
}

TEST_F(SyncTest, NothingWithoutAScrcpyFolder) {
  platform::set_os_profile_for_tests(platform::windows_os_profile());
  write_file(adb_dir() + "/adb.exe", "adb");
  toolsdl::sync_scrcpy_adb();
  // The sync must not create the folder just to put adb in it.
  EXPECT_FALSE(QFileInfo::exists(scrcpy_dir()));
}

TEST_F(SyncTest, ServerStopFallsBackToTheToolSearch) {
  // No managed adb: the adb the search finds (here through VELMORA_ADB) stops the server.
  QString outside = QString::fromStdString(home) + "/sdk/adb";
  write_file(outside, fake_adb_script());
  // The script is run as a program, so it needs the execute permission that a plainly written file
  // lacks.
  std::filesystem::permissions(outside.toStdString(), std::filesystem::perms::owner_all);
  ::setenv("VELMORA_ADB", outside.toUtf8().constData(), 1);
  toolsdl::kill_adb_server();
  ::unsetenv("VELMORA_ADB");
  // Each recorded call ends with the path of the adb that ran, which is how the test tells the two
  // apart. Comparing the whole vector also proves there was a single call.
  EXPECT_EQ(kill_calls(), std::vector<std::string>{"kill-server " + outside.toStdString()});

  // With a managed adb, that one is used.
  write_file(adb_dir() + "/adb", fake_adb_script());
  std::filesystem::permissions((adb_dir() + "/adb").toStdString(), std::filesystem::perms::owner_all);
  toolsdl::kill_adb_server();
  EXPECT_EQ(kill_calls().back(), "kill-server " + (adb_dir() + "/adb").toStdString());
}

TEST_F(SyncTest, LayoutPathsCreateNothing) {
  // The path functions only compute names. The existence check on the tools folder comes after all
  // of them have been called, so it would catch one that creates folders as a side effect.
  EXPECT_EQ(tools_dir(), QString::fromStdString(home) + "/.velmora/tools");
  EXPECT_EQ(adb_dir(), tools_dir() + "/platform-tools");
  EXPECT_EQ(scrcpy_dir(), tools_dir() + "/scrcpy");
  EXPECT_FALSE(managed_adb().has_value());
  EXPECT_FALSE(managed_scrcpy().has_value());
  EXPECT_FALSE(QFileInfo::exists(tools_dir()));
  // A folder named like the executable is not a tool.
  QDir().mkpath(adb_dir() + "/adb");
  EXPECT_FALSE(managed_adb().has_value());
}

}  // namespace
}  // namespace velmora::test
