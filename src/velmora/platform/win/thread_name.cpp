/*
 * Ignores the name it is given, so threads stay unnamed here.
 */
#include "velmora/platform/thread_name.h"

namespace velmora::platform {

void name_current_thread(const std::string&) {}

}  // namespace velmora::platform
