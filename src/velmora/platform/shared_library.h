#pragma once
// Shared libraries opened while the program runs, so that a module the
// program needs only for some commands is loaded by those commands alone.
// Standard C++ only.
#include <string>

namespace velmora::platform {

// One opened shared library; closed when the last owner lets go of it.
// Move-only. An empty object (open failed, or moved from) has no symbols.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens `name`: a path (then exactly that file) or a bare file name looked
  // up by the system's loader rules (dlopen / LoadLibraryExW with the safe
  // search folders, never the current folder). On failure the object is empty
  // and `error` (when given) holds the loader's reason.
  static SharedLibrary open(const std::string& name, std::string* error = nullptr);

  bool is_open() const noexcept { return handle_ != nullptr; }
  explicit operator bool() const noexcept { return is_open(); }

  // The address of the exported symbol `name`, or nullptr.
  void* symbol(const char* name) const noexcept;

  // Converts symbol() to a function pointer type: `lib.function<int(int)>("f")`.
  template <typename Signature>
  Signature* function(const char* name) const noexcept {
    return reinterpret_cast<Signature*>(symbol(name));
  }

  // Leaves the library loaded for the rest of the process (for a module whose
  // code may still run in threads or static destructors).
  void keep_loaded() noexcept { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
};

// The file name of a shared library called `base` on this system:
// "lib<base>.so" (".dylib" on macOS), "<base>.dll" on Windows.
std::string shared_library_file_name(const std::string& base);

}  // namespace velmora::platform
