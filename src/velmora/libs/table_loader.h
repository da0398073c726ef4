#pragma once
// The small shared part of the on-demand library tables: open one library by
// its file name and fill a table of functions from it.
#include <string>
#include <type_traits>

#include "velmora/platform/shared_library.h"

namespace velmora::libs::detail {

class TableLoader {
 public:
  // `file` is the library's file name as the loader looks it up; `shown` is
  // the name used in messages ("libcurl").
  TableLoader(const std::string& file, std::string shown);

  // Sets `slot` to the function `name`, or notes the first one missing.
  template <typename Pointer>
  void get(Pointer& slot, const char* name) {
    slot = library_.function<std::remove_pointer_t<Pointer>>(name);
    if (!slot && why_.empty()) why_ = shown_ + " has no function " + name;
  }

  // True when the library opened and every function was found. The library
  // then stays loaded for the rest of the process: its functions may still
  // be running in other threads when static objects are destroyed.
  bool finish();
  const std::string& why() const { return why_; }

 private:
  platform::SharedLibrary library_;
  std::string shown_;
  std::string why_;
};

}  // namespace velmora::libs::detail
