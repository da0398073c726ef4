#pragma once
// The tool cache fixture plus a tool search that finds nothing by itself (no
// system adb), a fresh once-flag for the automatic download, and the
// automatic download switched on unless a test says otherwise.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/toolsdl_fixtures.h"

namespace velmora::test {

class ProvisionTest : public ToolCacheTest {
 public:
  void SetUp() override;
  void TearDown() override;
  // Sets (or with nothing, unsets) a variable until the end of the test.
  void env(const std::string& name, const std::optional<std::string>& value);
  // Installs a managed adb reporting `version` straight into the cache.
  void install_managed_adb(const std::string& version);
  // Requests for the platform-tools archive so far.
  std::size_t archive_requests() const { return server->count(archive_path("linux")); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace velmora::test
