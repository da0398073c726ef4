// Shared libraries on POSIX systems: dlopen with immediate binding.
#include "velmora/platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace velmora::platform {

// Owns one dlopen handle per object: open() fills it, symbol() looks names up through it, moves
// hand it over and the destructor closes it, so an address got from symbol() must not be used once
// the owning object is gone.
SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  // Without this test a self-move would close the handle and then keep it.
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary SharedLibrary::open(const std::string& name, std::string* error) {
  ::dlerror();
  SharedLibrary lib;
  lib.handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Failure returns a library with a null handle; error may be null, and it is left untouched on
  // success.
  if (!lib.handle_ && error) {
    const char* why = ::dlerror();
    *error = why ? why : "cannot open " + name;
  }
  return lib;
}

void* SharedLibrary::symbol(const char* name) const noexcept {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, name);
}

std::string shared_library_file_name(const std::string& base) {
#if defined(__APPLE__)
  return "lib" + base + ".dylib";
#else
  return "lib" + base + ".so";
#endif
}

}  // namespace velmora::platform
