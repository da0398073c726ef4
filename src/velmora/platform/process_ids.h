#pragma once
// Processes by id: this process's own, and whether one still runs, told
// apart from a later process given the same id. Standard C++ only.
#include <optional>
#include <string>

namespace velmora::platform {

// This process's id.
long long current_process_id();
// A text that tells a running process apart from a later one given the same
// id (its start time as the system keeps it; empty where the system keeps
// none), or nothing when no process of that id runs (an ended process not
// yet reaped by its parent counts as ended).
std::optional<std::string> process_start_mark(long long pid);

}  // namespace velmora::platform
