#pragma once
#include <string>

namespace velmora::test {

// The temporary HOME of this test process (created before main runs).
const std::string& temp_home();

// A fresh, empty folder below the temporary HOME.
std::string make_temp_dir(const std::string& prefix = "t");

// A free loopback TCP port outside the range the adb server probes for
// emulators (5554 to 5585).
int free_port();

// The whole content of a file as bytes ("" when it cannot be read). Never
// throws, also for a /proc file of a process that ended while it was read.
std::string read_file(const std::string& path);

}  // namespace velmora::test
