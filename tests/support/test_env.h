#pragma once
#include <string>
#include <vector>

namespace velmora::test {

// The temporary HOME of this test process (created before main runs).
const std::string& temp_home();

// A fresh, empty folder below the temporary HOME.
std::string make_temp_dir(const std::string& prefix = "t");

// A free loopback TCP port, picked at random below the kernel's range of
// ports for port-0 binds and outgoing connections (so that none of those
// takes it before the test's server binds it) and outside the ports the adb
// server probes for emulators (5554 to 5585).
int free_port();

// The whole content of a file as bytes ("" when it cannot be read). Never
// throws, also for a /proc file of a process that ended while it was read.
std::string read_file(const std::string& path);

// The command lines (arguments joined by blanks) of the running processes
// that contain `needle`, and `also` when it is given: tests that run side by
// side tell their own processes apart by a device serial.
std::vector<std::string> running_command_lines(const std::string& needle, const std::string& also = {});
// The command lines holding `needle` of the processes that run inside the
// simulated device whose file system is `sandbox` (their root is that folder):
// a device command, without the same command run by anything else on the
// machine at the same time.
std::vector<std::string> device_command_lines(const std::string& needle, const std::string& sandbox);

// What a test program runs before a fixture kills a private adb server. The
// widget test programs wait there for the workers that closed widgets parked:
// an adb command one of them starts after the kill would start a new server
// on that port and leave it running after the test.
void set_before_server_kill(void (*hook)());
void before_server_kill();

}  // namespace velmora::test
