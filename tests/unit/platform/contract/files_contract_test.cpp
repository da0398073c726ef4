// The file contract on every system: file identity (the same file under two
// names, a folder reached on its own path), lock files, new files that are
// never existing ones, the read-only state, and this user's private folder
// with files replaced inside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "contract_support.h"
#include "velmora/platform/files.h"
#include "velmora/platform/private_dir.h"

namespace velmora::platform::contract {
namespace {

namespace fs = std::filesystem;

// Paths travel through these tests as UTF-8 strings. u8path says so explicitly, so a name with an
// accent also works where the system's narrow encoding is another one, as on Windows.
fs::path native(const std::string& utf8) { return fs::u8path(utf8); }

// Binary mode keeps "\n" one byte on every system, so the sizes the tests expect hold. The stream
// is a temporary: it is flushed and closed when the statement ends, before the caller looks at the
// file.
void write_text(const std::string& path, const std::string& content) {
  std::ofstream(native(path), std::ios::binary) << content;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_text(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FilesContract, TwoNamesOfOneFileShareItsIdentityAndOtherFilesDoNot) {
  TempFolder dir("identity \u00e9");
  // Both files hold the same single byte, so an identity drawn from the content or the size would
  // make them equal.
  write_text(dir / "one.txt", "1");
  write_text(dir / "two.txt", "1");
  fs::create_hard_link(native(dir / "one.txt"), native(dir / "also-one.txt"));
  const auto one = file_identity(dir / "one.txt");
  ASSERT_TRUE(one.has_value());
  // Optionals are compared here: a missing identity would differ from `one`, which is known to
  // hold a value.
  EXPECT_EQ(file_identity(dir / "also-one.txt"), one);
  EXPECT_NE(file_identity(dir / "two.txt"), one);
  EXPECT_FALSE(file_identity(dir / "missing.txt").has_value());
}

TEST(FilesContract, AFolderKeepsItsIdentityOnItsOwnPathAndDiffersFromWhatItHolds) {
  // What a copy into itself is caught by: the folder met again below itself.
  TempFolder dir;
  fs::create_directories(native(dir / "inner"));
  const auto outer = file_identity(dir.path());
  ASSERT_TRUE(outer.has_value());
  // Gives "inner/.." or "inner\..", whichever the system uses: down into the inner folder and back
  // up to the outer one.
  const std::string sep(1, os_profile().dir_separator);
  EXPECT_EQ(file_identity(dir / ("inner" + sep + "..")), outer);
  EXPECT_EQ(file_identity(dir / "."), outer);
  EXPECT_NE(file_identity(dir / "inner"), outer);
  const auto status = entry_status(dir / "inner");
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->is_dir);
  EXPECT_FALSE(status->is_link);
}

TEST(FilesContract, ASignatureChangesWhenTheFileIsReplacedWithTheSameSizeAndTime) {
  // An atomic rewrite renames a new file over the old one; a copy may carry
  // the old modification time, and the size may be the same.
  TempFolder dir;
  const std::string path = dir / "settings.json";
  write_text(path, "one");
  const auto before = file_signature(path);
  ASSERT_TRUE(before.has_value());
  // "one" is three bytes, and so is "two" below; the size cannot tell them apart.
  EXPECT_EQ(before->size, 3);
  EXPECT_EQ(file_signature(path), before) << "unchanged, the same";
  write_text(dir / "new.json", "two");
  // The time has to be copied before the rename, while the old file is still there to be asked.
  // After this, size and modification time both match, and only the file itself is a different
  // one.
  fs::last_write_time(native(dir / "new.json"), fs::last_write_time(native(path)));
  fs::rename(native(dir / "new.json"), native(path));
  const auto after = file_signature(path);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size, 3);
  EXPECT_NE(*before, *after);
  EXPECT_FALSE(file_signature(dir / "missing.json").has_value());
}

TEST(FilesContract, ALockFileIsHeldByOneOpenerAtATime) {
  TempFolder dir;
  const std::string path = dir / "store.lock";
  // Opening does not take the lock, so both calls succeed. Both descriptors belong to this
  // process: the lock must therefore be tied to the opening, not to the process, or the second try
  // would succeed as well.
  const int first = open_lock_file(path);
  const int second = open_lock_file(path);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_TRUE(try_lock_file(first));
  EXPECT_FALSE(try_lock_file(second));
  // This also closes the descriptor, so `first` must not be used afterwards.
  unlock_and_close_file(first);
  EXPECT_TRUE(try_lock_file(second));
  unlock_and_close_file(second);
}

TEST(FilesContract, AWaitForALockFileEndsWhenItsHolderLetsGo) {
  TempFolder dir;
  const std::string path = dir / "store.lock";
  const int holder = open_lock_file(path);
  const int waiter = open_lock_file(path);
  ASSERT_GE(holder, 0);
  ASSERT_GE(waiter, 0);
  // Taken before the thread starts, so the waiter is sure to find the lock held.
  ASSERT_TRUE(lock_file(holder));
  std::promise<bool> taken;
  std::future<bool> result = taken.get_future();
  // The thread borrows `taken` and `waiter` by reference and is joined below, before they go out
  // of scope. The blocking call runs there so that this thread can watch it with a time limit.
  std::thread wait([&] { taken.set_value(lock_file(waiter)); });
  // Still waiting while the holder keeps it.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  unlock_and_close_file(holder);
  // The 30 seconds are only an upper limit for a slow machine; the wait ends as soon as the lock
  // is handed over.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(result.get());
  wait.join();
  // The waiter holds it now: another opener cannot take it.
  const int third = open_lock_file(path);
  ASSERT_GE(third, 0);
  EXPECT_FALSE(try_lock_file(third));
  unlock_and_close_file(waiter);
  // The same descriptor that was refused can try again: a failed try leaves it open and usable.
  EXPECT_TRUE(try_lock_file(third));
  unlock_and_close_file(third);
}

TEST(FilesContract, ANewFileIsNeverAnExistingOne) {
  TempFolder dir;
  const std::string path = dir / "new.json";
  const int fd = create_new_private_file(path);
  ASSERT_GE(fd, 0);
  // Writing, syncing and closing report success as 0, while the calls that open a file return a
  // descriptor or -1.
  EXPECT_EQ(write_all_to_file(fd, "{}\n", 3), 0);
  EXPECT_EQ(sync_file(fd), 0);
  EXPECT_EQ(close_file(fd), 0);
  EXPECT_EQ(read_text(path), "{}\n");
  // Cleared first, so that EEXIST below can only come from the refused call and not from an
  // earlier one.
  errno = 0;
  EXPECT_EQ(create_new_private_file(path), -1);
  EXPECT_EQ(errno, EEXIST);

  // With `true` the call insists on a new file and leaves the three bytes written above alone;
  // with `false` it opens the same path and cuts it to nothing.
  EXPECT_EQ(open_log_file(path, true), -1) << "a new log file is wanted";
  const int log = open_log_file(path, false);  // an existing one is emptied
  ASSERT_GE(log, 0);
  EXPECT_EQ(close_file(log), 0);
  EXPECT_EQ(read_text(path), "");
}

TEST(FilesContract, AReadOnlyFileIsMadeWritableAgain) {
  TempFolder dir;
  const std::string path = dir / "locked.txt";
  write_text(path, "keep");
  // All three write bits go, for owner, group and others; the checks below look at the owner's
  // bit, octal 0200.
  fs::permissions(native(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  auto status = entry_status(path);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->mode & 0200u, 0u);
  EXPECT_EQ(status->size, 4);
  EXPECT_TRUE(clear_read_only(path));
  status = entry_status(path);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->mode & 0200u, 0u);
  // Opening for append asks for write access without emptying the file.
  EXPECT_TRUE(std::ofstream(native(path), std::ios::app).good());
  EXPECT_FALSE(clear_read_only(dir / "missing.txt"));
}

TEST(FilesContract, ThePrivateFolderIsFoundAgainAndAnotherOneTakesATakenName) {
  TempFolder parent;
  const auto folder = private_folder(parent.path(), "velmora-contract");
  ASSERT_TRUE(folder.has_value());
  // The folder's name is not the plain one passed in but what private_folder_name() makes of it,
  // directly below the parent.
  EXPECT_EQ(*folder, parent / private_folder_name("velmora-contract"));
  EXPECT_TRUE(is_private_folder(*folder));
  EXPECT_EQ(private_folder(parent.path(), "velmora-contract"), folder) << "the same folder next time";

  // A file under the fixed name: a fresh private folder beside it.
  write_text(parent / private_folder_name("taken"), "not a folder");
  EXPECT_FALSE(is_private_folder(parent / private_folder_name("taken")));
  const auto fresh = private_folder(parent.path(), "taken");
  ASSERT_TRUE(fresh.has_value());
  // rfind with position 0 tries the start only, so this is a prefix test: the fresh folder is
  // named like the taken one, plus "-" and a further part.
  EXPECT_EQ(fresh->rfind(parent / (private_folder_name("taken") + "-"), 0), 0u) << *fresh;
  EXPECT_TRUE(is_private_folder(*fresh));
  // The file in the way is neither removed nor changed.
  EXPECT_EQ(read_text(parent / private_folder_name("taken")), "not a folder");
  EXPECT_FALSE(private_folder("", "velmora-contract").has_value());
}

TEST(FilesContract, AReplacedFileHoldsTheNewBytesAndNoTemporaryIsLeft) {
  TempFolder parent;
  const auto folder = private_folder(parent.path(), "replace");
  ASSERT_TRUE(folder.has_value());
  // The length is given because the text holds a NUL: 5 + 1 + 5 = 11 bytes. Without it the string
  // would end after "first".
  replace_file(*folder, "style.png", std::string("first\0bytes", 11));
  // Shorter than the first content, 6 bytes against 11, so a mere overwrite would leave a tail of
  // old bytes behind.
  replace_file(*folder, "style.png", "second");
  EXPECT_EQ(read_text(*folder + os_profile().dir_separator + "style.png"), "second");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(native(*folder))) {
    (void)e;
    ++entries;
  }
  // Two replacements leave one entry, style.png; a temporary file left behind would be counted as
  // well.
  EXPECT_EQ(entries, 1);
  // The target folder is not created on demand: a missing one is an error, thrown as
  // std::system_error.
  EXPECT_THROW(replace_file(parent / "missing", "x", "y"), std::system_error);
}

}  // namespace
}  // namespace velmora::platform::contract
