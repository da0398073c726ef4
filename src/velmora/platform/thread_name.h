#pragma once
// Names the calling thread for debuggers and process listings. Standard C++ only.
#include <string>

namespace velmora::platform {

// Linux keeps the first 15 bytes; Windows names are left to the debugger.
void name_current_thread(const std::string& name);

}  // namespace velmora::platform
