// Console control events exist only on Windows; a POSIX child is stopped
// with signals (ChildProcess::terminate and interrupt).
#include "velmora/platform/process.h"

namespace velmora::platform {

bool send_console_break(int, const std::optional<std::string>&) { return false; }

int console_break_helper_main(int) { return 1; }

std::optional<std::string> console_break_helper_path() { return std::nullopt; }

// Windows are the desktop's business here: a child is stopped with signals.
bool post_close_to_windows_of(int) { return false; }

}  // namespace velmora::platform
