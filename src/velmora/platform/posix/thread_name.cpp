/*
 * Labels the calling thread on Apple systems and Linux; does nothing elsewhere.
 */
#include "velmora/platform/thread_name.h"

#include <pthread.h>

namespace velmora::platform {

void name_current_thread(const std::string& name) {
#if defined(__APPLE__)
  pthread_setname_np(name.c_str());
#elif defined(__linux__)
  // Linux refuses names over 15 bytes plus the terminator.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
  (void)name;
#endif
}

}  // namespace velmora::platform
