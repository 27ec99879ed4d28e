// POSIX implementation of platform/shared_library.h.
#ifndef _WIN32

#include <dlfcn.h>

#include <stdexcept>

#include "platform/shared_library.h"

namespace kavlo::platform {

namespace {

std::string loader_reason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown error";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
    // Local binding: the library's symbols serve only those who ask for them through symbol().
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(loader_reason());
}

void* SharedLibrary::symbol(const char* name) const {
    (void)dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw std::runtime_error(name_ + ": " + name + ": " + loader_reason());
    return address;
}

}  // namespace kavlo::platform

#endif  // !_WIN32
