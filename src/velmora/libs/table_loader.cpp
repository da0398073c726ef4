/*
 * Opens the library and gathers the first failure, from opening or from get(), in one message that
 * finish() tests before keeping the library loaded.
 */
#include "velmora/libs/table_loader.h"

#include <utility>

namespace velmora::libs::detail {

TableLoader::TableLoader(const std::string& file, std::string shown) : shown_(std::move(shown)) {
  std::string error;
  library_ = platform::SharedLibrary::open(file, &error);
  // Set before any get() runs, so a missing function cannot replace this reason.
  if (!library_) why_ = shown_ + " is not available (" + error + ")";
}

bool TableLoader::finish() {
  if (!library_ || !why_.empty()) return false;
  library_.keep_loaded();
  return true;
}

}  // namespace velmora::libs::detail
