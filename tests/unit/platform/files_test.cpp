// File services of the seam: exclusive lock files, new private files, log
// files that refuse what is not a regular file, change signatures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "velmora/platform/files.h"
#include "velmora/platform/system.h"

namespace velmora::platform {
namespace {

// The first call creates the file, and the second, on the same path, must fail instead of opening
// or emptying it.
TEST(Files, ANewPrivateFileIsNeverAnExistingOne) {
  const std::string path = make_temp_dir("files-test") + "/new.json";
  const int fd = create_new_private_file(path);
  ASSERT_GE(fd, 0);
  const std::string data = "{}\n";
  EXPECT_EQ(write_all_to_file(fd, data.data(), data.size()), 0);
  EXPECT_EQ(sync_file(fd), 0);
  EXPECT_EQ(close_file(fd), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 3);

  // Cleared first, so that EEXIST can only stem from the call below.
  errno = 0;
  EXPECT_EQ(create_new_private_file(path), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST(Files, ALogFileMustBeARegularFileAndIsNotReachedThroughALink) {
  const std::string dir = make_temp_dir("files-test");
  const std::string fifo = dir + "/fifo";
  // Nobody reads this FIFO, so an ordinary blocking open for writing would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_log_file(fifo, false), -1);  // refused at once, never blocks

  const std::string target = dir + "/target.log";
  std::ofstream(target) << "keep";
  // The link leads to a regular file that would be accepted by its own name, so the refusal is due
  // to the link alone.
  ASSERT_EQ(::symlink(target.c_str(), (dir + "/link.log").c_str()), 0);
  EXPECT_EQ(open_log_file(dir + "/link.log", false), -1);

  EXPECT_EQ(open_log_file(target, true), -1);   // a new file is wanted
  // Nothing is written through the descriptor, so the loss of "keep" comes from the open itself.
  const int fd = open_log_file(target, false);  // an existing one is emptied
  ASSERT_GE(fd, 0);
  close_file(fd);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
}

TEST(Files, ASignatureChangesWhenTheFileIsReplacedWithTheSameSize) {
  const std::string dir = make_temp_dir("files-test");
  const std::string path = dir + "/a.json";
  std::ofstream(path) << "one";
  const auto before = file_signature(path);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, 3);
  // Both files exist side by side before the rename, so they are different files on disk. Their
  // contents are 3 bytes each, so size alone could not tell them apart.
  std::ofstream(dir + "/b.json") << "two";
  ASSERT_EQ(::rename((dir + "/b.json").c_str(), path.c_str()), 0);
  const auto after = file_signature(path);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*before, *after);
  // A missing file gives no value, which keeps it apart from the signature of an empty file.
  EXPECT_FALSE(file_signature(dir + "/missing").has_value());
}

}  // namespace
}  // namespace velmora::platform
