#pragma once
// The stand-in adb for the tests: a scenario file and a journal of every
// call, both in a fresh folder, handed to fakeadb through its environment;
// and handlers that run it. The including target defines FAKEADB_PATH.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_env.h"
#include "velmora/config.h"
#include "velmora/core/handler.h"

namespace velmora::test {

class FakeAdb {
 public:
  explicit FakeAdb(const nlohmann::json& scenario) : dir_(make_temp_dir("fakeadb")) {
    std::ofstream(dir_ + "/scenario.json") << scenario.dump();
    ::setenv("FAKEADB_SCENARIO", (dir_ + "/scenario.json").c_str(), 1);
    ::setenv("FAKEADB_JOURNAL", (dir_ + "/journal").c_str(), 1);
  }
  FakeAdb(nlohmann::json::initializer_list_t scenario) : FakeAdb(nlohmann::json(scenario)) {}  // NOLINT
  FakeAdb(const FakeAdb&) = delete;
  FakeAdb& operator=(const FakeAdb&) = delete;
  ~FakeAdb() {
    ::unsetenv("FAKEADB_SCENARIO");
    ::unsetenv("FAKEADB_JOURNAL");
  }
  static std::string path() { return FAKEADB_PATH; }

  // Every call, in order.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ + "/journal");
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // The arguments of each call joined by blanks (the program not included).
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      std::string joined;
      const auto& argv = c["argv"];
      for (std::size_t i = 0; i < argv.size(); ++i) joined += (i > 0 ? " " : "") + argv[i].get<std::string>();
      out.push_back(joined);
    }
    return out;
  }
  std::string journal_text() const {
    std::ifstream in(dir_ + "/journal");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string dir_;
};

// A handler on the stand-in adb for `serial` (none: the handler picks one);
// `f` carries whatever else the test sets.
inline std::shared_ptr<ADBHandler> fakeadb_handler(std::optional<QString> serial, HandlerOptions options = {},
                                                   ADBConfig::Fields f = {}) {
  f.serial = std::move(serial);
  f.adb_path = QString::fromStdString(FakeAdb::path());
  return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), std::move(options));
}

// A scenario rule: the stand-in answers `command` (its words after the
// global options) with this output, error text and exit code.
inline nlohmann::json rule(const std::string& command, const std::string& out, int exit_code = 0,
                           const std::string& err = "") {
  return {{"command", command}, {"stdout", out}, {"stderr", err}, {"exit_code", exit_code}};
}

}  // namespace velmora::test
