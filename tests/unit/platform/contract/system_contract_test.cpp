// The system contract on every system: folders of this user and of the
// running program, this machine's loopback address, and names that reach a
// child intact when its program lies in a folder with blanks and accents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "contract_support.h"
#include "velmora/platform/files.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/tcp.h"
#include "velmora/platform/tcp_test_server.h"
#include "velmora/platform/windows_services.h"

namespace velmora::platform::contract {
namespace {

namespace fs = std::filesystem;

TEST(SystemContract, TheUsersAndTheProgramsFoldersExist) {
  for (const std::string& folder : {home_dir(), temp_dir(), executable_dir()}) {
    const auto status = entry_status(folder);
    ASSERT_TRUE(status.has_value()) << folder;
    EXPECT_TRUE(status->is_dir) << folder;
  }
  // Cuts the program's path to the length of its folder. The two are compared by identity, so a
  // different spelling of the same folder would not matter.
  EXPECT_EQ(file_identity(executable_path().substr(0, executable_dir().size())), file_identity(executable_dir()));
  // The same prefix twice must still give two folders.
  const std::string a = make_temp_dir("contract-temp"), b = make_temp_dir("contract-temp");
  EXPECT_NE(a, b);
  // A prefix test: the new folder lies below the temporary folder.
  EXPECT_EQ(a.rfind(temp_dir(), 0), 0u) << a;
  EXPECT_TRUE(entry_status(a).has_value());
  fs::remove_all(fs::u8path(a));
  fs::remove_all(fs::u8path(b));
}

TEST(SystemContract, TheLoopbackAddressIsOneOfTheMachines) {
  bool loopback = false;
  // A machine may list several addresses in no fixed order, so the whole list is searched.
  for (const auto& a : interface_addresses())
    if (a.address == "127.0.0.1") {
      loopback = true;
      EXPECT_TRUE(a.loopback) << a.interface_name;
      EXPECT_FALSE(a.ipv6);
    }
  EXPECT_TRUE(loopback);
}

TEST(SystemContract, NamesAndBracketsReachTheLoopbackListener) {
  // read_all() on the client's side returns at the end of the stream, so the handler has to close
  // after its two bytes.
  TcpTestServer server([](TcpTestServer::Connection& c) {
    c.write_all("hi");
    c.close();
  });
  // The brackets are not part of the address and have to be taken off before connecting;
  // "localhost" has to be resolved first.
  for (const char* host : {"127.0.0.1", "[127.0.0.1]", "localhost"}) {
    auto client = TcpClient::connect(host, server.port(), 5s);
    EXPECT_EQ(client->read_all(), "hi") << host;
  }
  // A name that cannot be resolved is reported by the same exception type as other TCP errors.
  EXPECT_THROW(TcpClient::connect("no such host name", 80, 5s), TcpError);
}

TEST(SystemContract, AProgramInAFolderWithBlanksAndAccentsRunsWithItsArguments) {
  TempFolder dir("contract prog");
  const std::string folder = dir / "with blank \u00e9 & ; $(x)";
  fs::create_directories(fs::u8path(folder));
  const std::string copy = folder + os_profile().dir_separator + "child copy" + os_profile().exe_suffix;
  fs::copy_file(fs::u8path(child_program()), fs::u8path(copy));
  // Adds the owner's execute bit and leaves the other permissions as they were copied.
  fs::permissions(fs::u8path(copy), fs::perms::owner_exec, fs::perm_options::add);
  ProcessOptions o = program({copy, "args", "one two", "-x", "\u00e9\""});
  o.cwd = folder;
  const RunResult r = run(o);
  EXPECT_EQ(r.exit_code, 0);
  // The length is given because of the NULs: "one two" takes 7 + 1 bytes, "-x" 2 + 1, and the
  // accented letter, two bytes in UTF-8, with its quote 3 + 1, which makes 15.
  EXPECT_EQ(text(r.out), std::string("one two\0-x\0\u00e9\"\0", 15));
}

}  // namespace
}  // namespace velmora::platform::contract
