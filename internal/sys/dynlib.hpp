// Libraries opened on first use instead of linked: the program starts
// without mapping them, and a run that never needs one never loads it.

#pragma once

#include <dlfcn.h>

#include <string>

namespace varnex::sys {

/// Opens `soname` for the rest of the process. Null when it cannot be opened,
/// with `*error` set to "cannot load <what>: <the loader's reason>".
inline void* OpenLibrary(const char* soname, const char* what, std::string* error) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    *error = std::string("cannot load ") + what + ": " + (why ? why : "unknown error");
  }
  return handle;
}

/// Points `fn` at the function `name` of `handle`; false when it is missing.
template <typename F>
bool BindSymbol(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(handle, name));
  return fn != nullptr;
}

}  // namespace varnex::sys
