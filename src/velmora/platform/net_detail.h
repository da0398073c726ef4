#pragma once
// Between the shared name-resolution code (net_common.cpp) and each system's
// own part. Standard C++ only.

namespace velmora::platform::detail {

// Makes the system's socket library usable by this process (Winsock is
// started once; nothing to do elsewhere).
void ensure_sockets();

}  // namespace velmora::platform::detail
