// The built `velmora` program with saved targets: a network target and a
// remote adb server reached through `-s @NAME`, a damaged sessions.json, and
// the settings file's adb_path seen by `doctor`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simdevice/sim_fixture.h"
#include "support/test_env.h"
#include "velmora/platform/process.h"

namespace {

using velmora::test::RunResult;

// Runs velmora with its own HOME (sessions.json and settings.json there).
RunResult velmora(const std::string& home, const std::vector<std::string>& words, std::vector<std::string> env = {}) {
  std::vector<std::string> argv = {VELMORA_BIN};
  argv.insert(argv.end(), words.begin(), words.end());
  // HOME is added to whatever the caller passes, so a test lists only its extras, such as
  // VELMORA_ADB.
  env.push_back("HOME=" + home);
  return velmora::test::run_program(argv, nullptr, 30.0, env);
}

using velmora::test::read_file;

// Replaces the whole file and writes the bytes unchanged, which the byte-for-byte comparisons with
// read_file rely on. The folder must exist already: an ofstream does not create it, and a failed
// open is not reported here.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class TargetsProgram : public velmora::test::SimDeviceTest {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts in a fresh home with
  // no saved targets.
  std::string home = velmora::test::make_temp_dir("home");
  std::string port() { return std::to_string(sim().server_port()); }
};

TEST_F(TargetsProgram, ANetworkTargetReachesTheDevice) {
  auto& dev = sim().start_device("phone");
  const RunResult add =
      velmora(home, {"targets", "add", " car ", "network", "127.0.0.1:" + std::to_string(dev.port())});
  // The name was given as " car " and is reported as 'car', so the blanks around it are dropped
  // before it is saved.
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.out, "Saved target 'car' — use it with: velmora -s @car …\n");

  const RunResult list = velmora(home, {"targets", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const auto targets = nlohmann::json::parse(list.out);
  ASSERT_EQ(targets.size(), 1u);
  // Compares the whole object, so an extra field fails too, and so does a port saved as a string
  // instead of a number.
  EXPECT_EQ(targets[0],
            (nlohmann::json{{"name", "car"}, {"type", "network"}, {"host", "127.0.0.1"}, {"port", dev.port()}}));

  const RunResult state = velmora(home, {"-s", "@car", "--adb-port", port(), "adb", "get-state"});
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.out, "device\n");

  // Target names are case-sensitive: @Car must not find the saved 'car', and the message repeats
  // the name as it was typed.
  const RunResult unknown = velmora(home, {"-s", "@Car", "--adb-port", port(), "adb", "get-state"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "ERROR: no saved target named 'Car' (see: velmora targets list)\n");
}

TEST_F(TargetsProgram, ARemoteTargetReachesTheOtherServersDevices) {
  velmora::test::SimFixture other;  // the other computer's adb server
  auto& dev = other.start_device("phone");
  const std::string server = "127.0.0.1:" + std::to_string(other.server_port());
  ASSERT_EQ(velmora(home, {"targets", "add", "lab", "remote", server}).exit_code, 0);
  // 'lab' names only a server, which is enough for `adb devices`; 'lab-phone' adds the serial that
  // picks one device for `get-state`.
  ASSERT_EQ(velmora(home, {"targets", "add", "lab-phone", "remote", server, dev.serial()}).exit_code, 0);

  const RunResult list = velmora(home, {"targets", "list"});
  // The padding between the columns is part of the expected text, so a changed column width fails
  // here.
  EXPECT_NE(list.out.find("lab-phone                 remote    " + dev.serial() + " on " + server + "\n"),
            std::string::npos)
      << list.out;

  // The local server (--adb-port) does not know the device; the saved
  // target's server replaces it.
  const RunResult local = velmora(home, {"--adb-port", port(), "adb", "devices"});
  // Establishes the contrast: only if the local server lacks the device does finding it through
  // @lab prove that the other server was asked.
  EXPECT_EQ(local.out.find(dev.serial()), std::string::npos) << local.out;
  const RunResult remote = velmora(home, {"--adb-port", port(), "-s", "@lab", "adb", "devices"});
  EXPECT_EQ(remote.exit_code, 0) << remote.err;
  EXPECT_NE(remote.out.find(dev.serial() + "\tdevice"), std::string::npos) << remote.out;

  const RunResult state = velmora(home, {"--adb-port", port(), "-s", "@lab-phone", "adb", "get-state"});
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.out, "device\n");
}

TEST_F(TargetsProgram, ExportImportAndADamagedFile) {
  ASSERT_EQ(velmora(home, {"targets", "add", "car", "network", "10.0.0.1:5556"}).exit_code, 0);
  ASSERT_EQ(velmora(home, {"targets", "add", "phone", "usb", "R58M"}).exit_code, 0);
  const std::string sessions = home + "/.velmora/sessions.json";
  // Kept as the reference for the end of the test, where the import has to reproduce these exact
  // bytes.
  const std::string saved = read_file(sessions);
  const std::string backup = home + "/backup.json";
  ASSERT_EQ(velmora(home, {"targets", "export", backup}).exit_code, 0);

  // The JSON breaks off after the first member, leaving both the object and the array open, so it
  // cannot be parsed.
  const std::string damaged = "[{\"name\": \"car\",";
  write_file(sessions, damaged);
  const RunResult list = velmora(home, {"targets", "list"});
  // Listing only reads, so a damaged file counts as no targets, with a warning on standard error
  // and exit code 0.
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(list.out, "No saved targets. Add one with: velmora targets add NAME usb SERIAL\n");
  EXPECT_NE(list.err.find("Velmora could not load saved targets from " + sessions), std::string::npos) << list.err;

  // Adding would have to write the file back, and starting from an empty list would wipe out what
  // the damaged file still holds. The command must therefore fail and leave the bytes as they are.
  const RunResult add = velmora(home, {"targets", "add", "tv", "network", "10.0.0.2"});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_NE(add.err.find("ERROR: " + sessions + " could not be read ("), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("it was left untouched"), std::string::npos) << add.err;
  EXPECT_EQ(read_file(sessions), damaged);

  // Unlike `add`, an import is accepted over the damaged file, which makes it the way to recover
  // from a backup.
  const RunResult import = velmora(home, {"targets", "import", backup});
  EXPECT_EQ(import.exit_code, 0) << import.err;
  EXPECT_EQ(import.out, "Imported 2 target(s) from " + backup + "\n");
  EXPECT_EQ(read_file(sessions), saved);
}

TEST(TargetsSettings, DoctorTakesTheAdbPathSetting) {
  const std::string home = velmora::test::make_temp_dir("home");
  const std::string adb = home + "/stand-in/adb";
  mkdir((home + "/stand-in").c_str(), 0755);
  // The script ignores its arguments and prints the same version line for any call.
  write_file(adb, "#!/bin/sh\necho 'Android Debug Bridge version 1.0.99-stand-in'\n");
  // A file made through an ofstream is not executable, so the mode has to be set before the
  // program can run it as adb.
  chmod(adb.c_str(), 0755);
  mkdir((home + "/.velmora").c_str(), 0755);
  write_file(home + "/.velmora/settings.json", "{\"adb_path\": \"" + adb + "\"}");

  const RunResult picked = velmora(home, {"doctor"});
  EXPECT_EQ(picked.exit_code, 0) << picked.err;
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // output begins with these two lines.
  EXPECT_EQ(picked.out.rfind("adb    : Android Debug Bridge version 1.0.99-stand-in\n         " + adb + "\n", 0), 0u)
      << picked.out;

  // VELMORA_ADB hides the setting, even when it leads nowhere.
  const RunResult hidden = velmora(home, {"doctor"}, {"VELMORA_ADB=" + home + "/nowhere/adb"});
  EXPECT_EQ(hidden.out.find("1.0.99-stand-in"), std::string::npos) << hidden.out;
  EXPECT_EQ(hidden.out.find(adb), std::string::npos) << hidden.out;
}

// Twenty processes at once, each adding a target of its own, replacing one
// and removing another, in two rounds: every target a command reported saved
// is in the file with the value it saved last, every one it reported removed
// is gone, and the targets nobody touched are still there.
TEST(TargetsConcurrency, TwentyProcessesAtOnceLoseNoChange) {
  const std::string home = velmora::test::make_temp_dir("home");
  constexpr int workers = 20;
  for (int i = 0; i < workers; ++i) {
    ASSERT_EQ(velmora(home, {"targets", "add", "edit" + std::to_string(i), "network", "10.0.1." + std::to_string(i)})
                  .exit_code,
              0);
    ASSERT_EQ(velmora(home, {"targets", "add", "gone" + std::to_string(i), "usb", "G" + std::to_string(i)}).exit_code,
              0);
  }
  ASSERT_EQ(velmora(home, {"targets", "add", "keep", "usb", "K1"}).exit_code, 0);

  // name -> the address it must point at now; names that must be gone.
  std::map<std::string, std::string> expected = {{"keep", "K1"}};
  // Kept across both rounds: it holds 20 names after the first and 40 after the second, so a
  // target removed in round 1 that returns in round 2 is caught as well.
  std::set<std::string> removed;
  for (int round = 1; round <= 2; ++round) {
    // Each worker is one shell running its three commands one after the
    // other; the twenty run at once. Each command's output and exit status
    // go to files of their own.
    const std::string logs = velmora::test::make_temp_dir("logs");
    std::vector<std::unique_ptr<velmora::platform::ChildProcess>> running;
    for (int i = 0; i < workers; ++i) {
      const std::string n = std::to_string(i);
      const std::string r = std::to_string(round);
      // Round 1 removes gone<i>; round 2 removes the target added in round 1.
      const std::string victim = round == 1 ? "gone" + n : "new" + n + "-1";
      const std::string commands[] = {
          "targets add new" + n + "-" + r + " usb N" + n + "-" + r,
          "targets add edit" + n + " network 10.0." + r + "." + n + ":6" + r + "00",
          "targets remove " + victim,
      };
      std::string script;
      for (int k = 0; k < 3; ++k) {
        const std::string log = logs + "/" + n + "-" + std::to_string(k);
        // The commands are joined with `;` and not `&&`, so a failed one does not stop the rest
        // and each still leaves its .rc file. The paths are not quoted, so they must not contain
        // spaces.
        script += std::string(VELMORA_BIN) + " " + commands[k] + " >" + log + ".out 2>" + log + ".err; echo $? >" +
                  log + ".rc; ";
      }
      velmora::platform::ProcessOptions o;
      o.argv = {"/bin/sh", "-c", script};
      o.env_set = {{"HOME", home}};
      running.push_back(velmora::platform::ChildProcess::start(o));
    }
    // All shells must have ended before the logs are read, since an unfinished one could leave an
    // .rc file missing or empty.
    for (auto& p : running) ASSERT_TRUE(p->wait(velmora::platform::Millis(120000)));
    std::vector<std::vector<RunResult>> results(workers);
    for (int i = 0; i < workers; ++i)
      for (int k = 0; k < 3; ++k) {
        const std::string log = logs + "/" + std::to_string(i) + "-" + std::to_string(k);
        RunResult r;
        r.out = read_file(log + ".out");
        r.err = read_file(log + ".err");
        // stoi skips the newline that echo wrote, but throws on an empty file.
        r.exit_code = std::stoi(read_file(log + ".rc"));
        results[i].push_back(r);
      }
    // What a failure needs to be understood: every command of the round with
    // its outcome, and the file as it is now.
    const auto round_report = [&] {
      std::string text = "\nround " + std::to_string(round) + ":\n";
      for (int i = 0; i < workers; ++i)
        for (int k = 0; k < 3; ++k)
          text += "  worker " + std::to_string(i) + " command " + std::to_string(k) + ": exit " +
                  std::to_string(results[i][k].exit_code) + " " + results[i][k].out + results[i][k].err;
      return text + "the file now:\n" + read_file(home + "/.velmora/sessions.json");
    };
    for (int i = 0; i < workers; ++i) {
      const std::string n = std::to_string(i);
      const std::string r = std::to_string(round);
      ASSERT_EQ(results[i][0].exit_code, 0) << results[i][0].err << round_report();
      ASSERT_EQ(results[i][0].out.rfind("Saved target 'new" + n + "-" + r + "'", 0), 0u) << results[i][0].out;
      // Recorded only after the command's exit code and message were checked, so `expected` holds
      // what the program claimed to have saved.
      expected["new" + n + "-" + r] = "N" + n + "-" + r;
      ASSERT_EQ(results[i][1].exit_code, 0) << results[i][1].err << round_report();
      ASSERT_EQ(results[i][1].out.rfind("Saved target 'edit" + n + "'", 0), 0u) << results[i][1].out;
      expected["edit" + n] = "10.0." + r + "." + n + ":6" + r + "00";
      ASSERT_EQ(results[i][2].exit_code, 0) << results[i][2].err << round_report();
      ASSERT_EQ(results[i][2].out.rfind("Removed target ", 0), 0u)
          << "round " << round << " worker " << i << ": [" << results[i][2].out << "] [" << results[i][2].err << "]";
      const std::string victim = round == 1 ? "gone" + n : "new" + n + "-1";
      removed.insert(victim);
      // In round 2 this drops the entry that round 1 added, such as new3-1. In round 1 it changes
      // nothing, because the gone<i> names were never put in `expected`.
      expected.erase(victim);
    }

    const auto file = nlohmann::json::parse(read_file(home + "/.velmora/sessions.json"));
    std::map<std::string, std::string> found;
    for (const auto& t : file) {
      const std::string name = t["name"];
      // Has to come before the assignment, which would overwrite the first of two equal names and
      // hide the duplicate.
      EXPECT_EQ(found.count(name), 0u) << name << " is saved twice";
      found[name] = t["type"] == "network" ? t["host"].get<std::string>() + ":" + std::to_string(t["port"].get<int>())
                                           : t["serial"].get<std::string>();
    }
    for (const auto& [name, value] : expected) {
      ASSERT_TRUE(found.count(name)) << "round " << round << ": " << name << " was reported saved but is missing";
      EXPECT_EQ(found[name], value) << "round " << round << ": " << name << " lost its last value";
    }
    for (const auto& name : removed)
      EXPECT_EQ(found.count(name), 0u) << "round " << round << ": " << name << " was reported removed but came back";
    // Catches entries that are in neither collection. Both rounds must end with 41 targets:
    // 'keep', 20 edit<i> and the 20 new ones of that round.
    EXPECT_EQ(found.size(), expected.size());
  }
}

}  // namespace
