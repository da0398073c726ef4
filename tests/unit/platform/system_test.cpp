/*
 * Checks the system helpers against the real process: its environment, folders, executable, heap
 * and random source. Several tests change process-wide state, namely environment variables, the
 * current folder, the operating system profile and the clock. The two guard classes undo such
 * changes when their scope ends, also when an ASSERT leaves the test early, while the current
 * folder and the clock are put back by hand. Files for the lookup tests are made in fresh
 * temporary folders.
 */
#include "velmora/platform/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/glibc_heap.h"
#include "support/test_env.h"

namespace velmora::platform {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value unsets the variable for the guard's lifetime.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, because setenv may invalidate the
    // pointer getenv returned. An unset variable leaves old_ empty, which the destructor keeps
    // apart from a variable that was set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Overrides the profile for one scope. The destructor clears the override and does not bring back
// an earlier one, so nested guards would lose the outer profile.
struct ScopedProfile {
  explicit ScopedProfile(const OsProfile& p) { set_os_profile_for_tests(p); }
  ~ScopedProfile() { set_os_profile_for_tests(std::nullopt); }
};

// Writes a small script and gives it the exact mode asked for. The separate chmod is needed
// because the umask filters the mode of a newly created file. The stream is a temporary, so it is
// flushed and closed before chmod runs.
std::string make_file(const std::string& path, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(SystemTest, EnvironmentIsReadAtTheMomentOfTheCall) {
  // The guard saves the original state first, so the plain setenv calls below are undone by it as
  // well.
  ScopedEnv unset("VELMORA_T_VAR", nullptr);
  EXPECT_EQ(getenv("VELMORA_T_VAR"), std::nullopt);
  ::setenv("VELMORA_T_VAR", "", 1);
  EXPECT_EQ(getenv("VELMORA_T_VAR"), "");  // set but empty is not unset
  ::setenv("VELMORA_T_VAR", "value", 1);
  EXPECT_EQ(getenv("VELMORA_T_VAR"), "value");
}

TEST(SystemTest, HomeFolderIsHomeOrTheAccountsFolder) {
  EXPECT_EQ(home_dir(), velmora::test::temp_home());
  // Without HOME the answer has to come from somewhere else, so it must be non-empty and differ
  // from the test's temporary home.
  ScopedEnv no_home("HOME", nullptr);
  std::string fallback = home_dir();
  EXPECT_FALSE(fallback.empty());
  EXPECT_NE(fallback, velmora::test::temp_home());
}

TEST(SystemTest, TempFoldersArePrivateAndDistinct) {
  std::string base = velmora::test::make_temp_dir("tmp");
  // The trailing slash is deliberate: temp_dir() has to return the folder without it, or the paths
  // built from it would hold a double slash.
  ScopedEnv tmp("TMPDIR", (base + "/").c_str());
  EXPECT_EQ(temp_dir(), base);
  std::string a = make_temp_dir("velmora-x");
  std::string b = make_temp_dir("velmora-x");
  EXPECT_NE(a, b);
  for (const auto& d : {a, b}) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    EXPECT_EQ(d.rfind(base + "/velmora-x-", 0), 0u) << d;
    struct stat st {};
    ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0777 drops the file type bits, so just the permissions are compared: owner
    // access and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  // This second guard on TMPDIR saves the value set by the first. Destruction runs in reverse
  // order, so the original value is the last one put back.
  ScopedEnv missing("TMPDIR", (base + "/missing").c_str());
  EXPECT_THROW(make_temp_dir("x"), std::exception);
}

TEST(SystemTest, ExecutableLocation) {
  std::string path = executable_path();
  // The test binary's own file name has to begin with "platform"; renaming the test target breaks
  // this check.
  EXPECT_EQ(path.substr(path.rfind('/') + 1).rfind("platform", 0), 0u) << path;
  EXPECT_TRUE(is_executable_file(path));
  EXPECT_EQ(executable_dir(), path.substr(0, path.rfind('/')));
}

TEST(SystemTest, ExecutableLookupOverFolders) {
  const std::string a = velmora::test::make_temp_dir("bin-a");
  const std::string b = velmora::test::make_temp_dir("bin-b");
  make_file(a + "/tool", 0755);
  make_file(b + "/tool", 0755);
  make_file(b + "/only-b", 0755);
  // The content is the same as that of the tools, so the missing execute bit is the one reason for
  // "plain" to be passed over.
  make_file(a + "/plain", 0644);
  ::mkdir((a + "/folder").c_str(), 0755);
  struct Case {
    std::string name;
    std::optional<std::string> found;
  } cases[] = {
      {"tool", a + "/tool"},                                    // the first folder wins
      {"only-b", b + "/only-b"},      {"plain", std::nullopt},  // not executable
      {"folder", std::nullopt},                                 // not a file
      {"missing", std::nullopt},      {"", std::nullopt},
      {b + "/tool", b + "/tool"},  // a path is checked as given
      {b + "/missing", std::nullopt},
  };
  // The folder list holds an empty entry, which must match nothing, and one with a trailing slash,
  // which must not be doubled: "only-b" is expected as b + "/only-b".
  for (const auto& c : cases) EXPECT_EQ(find_executable_in(c.name, {"", a, b + "/"}), c.found) << c.name;
}

TEST(SystemTest, SearchPathLookupSkipsTheCurrentFolder) {
  const std::string dir = velmora::test::make_temp_dir("path");
  const std::string here = velmora::test::make_temp_dir("here");
  make_file(dir + "/velmora-t-tool", 0755);
  make_file(here + "/velmora-t-here", 0755);
  // The empty entries at the front and the end would mean the current folder to a POSIX shell. The
  // lookup has to ignore them.
  ScopedEnv path("PATH", ("::" + dir + ":").c_str());
  EXPECT_EQ(find_executable("velmora-t-tool"), dir + "/velmora-t-tool");
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(here.c_str()), 0);
  auto found = find_executable("velmora-t-here");
  // The old folder is restored before the result is checked, so a wrong result does not leave
  // later tests running in `here`.
  ASSERT_EQ(::chdir(old_cwd), 0);
  EXPECT_EQ(found, std::nullopt);
}

TEST(SystemTest, WindowsProfileAddsExecutableSuffixes) {
  const std::string dir = velmora::test::make_temp_dir("winbin");
  // Mode 0644 shows that under the Windows profile the suffix decides and the execute bit is not
  // asked for.
  make_file(dir + "/adb.exe", 0644);
  make_file(dir + "/script.bat", 0644);
  make_file(dir + "/adb", 0755);  // a file without suffix is no Windows program
  // The suffixes are in upper case while the files are in lower case, and the expected paths carry
  // the lower-case form. A name that already has its suffix, such as "adb.exe", is found as it
  // stands.
  ScopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT");
  ScopedProfile profile(windows_os_profile());
  EXPECT_TRUE(os_profile().windows);
  EXPECT_EQ(find_executable_in("adb", {dir}), dir + "/adb.exe");
  EXPECT_EQ(find_executable_in("adb.exe", {dir}), dir + "/adb.exe");
  EXPECT_EQ(find_executable_in("script", {dir}), dir + "/script.bat");
  EXPECT_EQ(find_executable_in("scrcpy", {dir}), std::nullopt);
}

TEST(SystemTest, OsProfiles) {
  OsProfile w = windows_os_profile();
  EXPECT_TRUE(w.windows);
  EXPECT_EQ(w.exe_suffix, ".exe");
  EXPECT_EQ(w.path_list_separator, ';');
  EXPECT_EQ(w.dir_separator, '\\');
  EXPECT_EQ(w.name, "windows");
  OsProfile l = linux_os_profile();
  EXPECT_FALSE(l.windows);
  EXPECT_EQ(l.exe_suffix, "");
  EXPECT_EQ(l.path_list_separator, ':');
  EXPECT_EQ(l.name, "linux");
  EXPECT_EQ(host_os_profile().name, "linux");
  {
    // The inner scope ends the override, so the check after it sees the host's profile again.
    ScopedProfile p(w);
    EXPECT_EQ(os_profile().name, "windows");
  }
  EXPECT_EQ(os_profile().name, "linux");
}

TEST(SystemTest, ClockCanBeReplaced) {
  // A clock with two fixed times. They differ, 5 hours and 7 hours, so a mix-up of the steady and
  // the wall clock would show.
  struct FakeClock : Clock {
    std::chrono::steady_clock::time_point steady_now() override {
      return std::chrono::steady_clock::time_point(std::chrono::hours(5));
    }
    std::chrono::system_clock::time_point wall_now() override {
      return std::chrono::system_clock::time_point(std::chrono::hours(7));
    }
  } fake;
  set_clock_for_tests(&fake);
  EXPECT_EQ(clock().steady_now().time_since_epoch(), std::chrono::hours(5));
  EXPECT_EQ(clock().wall_now().time_since_epoch(), std::chrono::hours(7));
  // Null brings the real clock back. It has to happen before `fake` goes out of scope, as the code
  // under test holds a pointer to it.
  set_clock_for_tests(nullptr);
  // The 5 seconds allow for a slow machine between the two readings, while the fake time, 7 hours
  // after the epoch, would be far outside.
  const auto now = std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(clock().wall_now() - now), std::chrono::seconds(5));
}

#if VELMORA_TEST_GLIBC_HEAP
// The resident memory of this process, in bytes.
long long resident_bytes() {
  // The first two numbers in statm are the total and the resident size in pages, so the second is
  // scaled by the page size: 1000 pages of 4096 bytes are 4,096,000 bytes.
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}
#endif

// Freed heap memory below a chunk still in use stays resident until the
// allocator is asked to give it back.
TEST(SystemTest, ReleaseFreeMemoryGivesFreedHeapPagesBack) {
#if !VELMORA_TEST_GLIBC_HEAP
  GTEST_SKIP() << "only glibc's own allocator keeps freed pages";
#else
  // 65,536 chunks of 1000 bytes are 65,536,000 bytes, about 62.5 MiB. Chunks this small come from
  // the heap; large ones would get mappings of their own, which free() returns at once.
  constexpr std::size_t count = 64 * 1024, size = 1000;  // some 64 MB in small chunks
  // The table is created, and so its memory touched, before the first measurement. Its own half
  // MiB of pointers therefore does not count as growth.
  std::vector<void*> chunks(count);
  // Starts from a trimmed heap, so that free pages left by earlier tests cannot take up the new
  // chunks and hide the growth.
  release_free_memory();
  const long long before = resident_bytes();
  for (void*& chunk : chunks) {
    chunk = std::malloc(size);
    ASSERT_NE(chunk, nullptr);
    // Writing to the chunk makes its pages resident; memory that is merely reserved would not show
    // in the measurement.
    std::memset(chunk, 0x5a, size);
  }
  // Allocated last, it keeps the freed chunks off the heap's top, which
  // free() would hand back by itself.
  void* pin = std::malloc(size);
  std::memset(pin, 0x5a, size);
  for (void* chunk : chunks) std::free(chunk);
  const long long freed = resident_bytes();
  // This is the precondition of the test: at least 40 of the 62.5 MiB must still be held after
  // free(), or there would be nothing for the release to give back.
  ASSERT_GT(freed - before, 40LL << 20) << "the freed chunks should still be resident";
  release_free_memory();
  const long long released = resident_bytes();
  std::free(pin);
  // Three quarters of the held memory must go: with 64 MiB held after free(), less than 16 MiB may
  // remain. The slack covers pages that other live blocks keep in use.
  EXPECT_LT(released - before, (freed - before) / 4)
      << "resident " << (before >> 20) << " MiB before, " << (freed >> 20) << " MiB after free, " << (released >> 20)
      << " MiB after the release";
#endif
}

TEST(SystemTest, RandomBytesDiffer) {
  std::array<unsigned char, 32> a{}, b{};
  secure_random_bytes(a.data(), a.size());
  secure_random_bytes(b.data(), b.size());
  // Two equal results of 32 random bytes would have a chance of 1 in 2^256, so equality means the
  // source is not random.
  EXPECT_NE(a, b);
}

TEST(SystemTest, RandomTokenLengthAndAlphabet) {
  const std::string alphabet = "abcdef0123456789";
  for (std::size_t len : {0u, 1u, 6u, 300u}) {
    std::string t = secure_random_token(len, alphabet);
    EXPECT_EQ(t.size(), len);
    EXPECT_EQ(t.find_first_not_of(alphabet), std::string::npos) << t;
  }
  std::set<char> seen;
  // 2000 draws over 16 characters give about 125 of each, so a character that is absent points to
  // a fault and not to chance.
  for (char c : secure_random_token(2000, alphabet)) seen.insert(c);
  EXPECT_EQ(seen.size(), alphabet.size());
  // A one-letter alphabet leaves a single possible result. An empty one leaves none, so it has to
  // be refused.
  EXPECT_EQ(secure_random_token(5, "x"), "xxxxx");
  EXPECT_THROW(secure_random_token(5, ""), std::invalid_argument);
}

TEST(SystemTest, RandomTokenHasNoModuloBias) {
  // With 200 characters, taking a byte modulo 200 would make the first 56
  // characters twice as likely as the others.
  std::string alphabet;
  // Values above 127 may turn negative as char, which is why the count below goes back through
  // unsigned char before it is used as an index.
  for (int i = 0; i < 200; ++i) alphabet.push_back(static_cast<char>(i));
  std::array<long, 200> count{};
  const std::string t = secure_random_token(400000, alphabet);
  for (char c : t) ++count[static_cast<unsigned char>(c)];
  double low = 0, high = 0;
  for (int i = 0; i < 56; ++i) low += static_cast<double>(count[static_cast<std::size_t>(i)]);
  for (int i = 56; i < 200; ++i) high += static_cast<double>(count[static_cast<std::size_t>(i)]);
  // Compares the mean count of the first 56 characters with that of the other 144. An even spread
  // gives about 2000 each and a ratio near 1; a plain modulo would give about 3125 against 1563, a
  // ratio of 2. With 400,000 draws, chance moves the ratio by well under one percent, so the 5
  // percent limits leave ample room.
  const double ratio = (low / 56) / (high / 144);
  EXPECT_GT(ratio, 0.95);
  EXPECT_LT(ratio, 1.05);
}

}  // namespace
}  // namespace velmora::platform
