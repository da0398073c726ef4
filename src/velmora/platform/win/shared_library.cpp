// Shared libraries on Windows: LoadLibraryExW, searching the program's own
// folder and System32 only for a bare name, exactly the file for a path.
#include "velmora/platform/shared_library.h"

#include "velmora/platform/win/win_util.h"

#include <utility>

namespace velmora::platform {

// Drops this object's reference to the module. Pointers obtained from symbol() must not be used
// once the last reference is gone, so keep the object alive as long as they are.
SharedLibrary::~SharedLibrary() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// The self check matters: without it, a self-move would free the module and then store the same,
// now stale, handle again.
SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

// Failure does not throw: the result holds no module, and the system's text goes to error if the
// caller passed one. On success error is left untouched.
SharedLibrary SharedLibrary::open(const std::string& name, std::string* error) {
  const bool is_path = name.find_first_of("\\/") != std::string::npos;
  const DWORD flags =
      is_path ? LOAD_WITH_ALTERED_SEARCH_PATH : (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  SharedLibrary lib;
  lib.handle_ = ::LoadLibraryExW(win::widen(name).c_str(), nullptr, flags);
  if (!lib.handle_ && error) *error = win::error_text(::GetLastError());
  return lib;
}

void* SharedLibrary::symbol(const char* name) const noexcept {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string shared_library_file_name(const std::string& base) { return base + ".dll"; }

}  // namespace velmora::platform
