#pragma once
// A shared library loaded while the program runs, for code that only some runs need: the library is
// mapped on first use instead of at every start. POSIX (dlopen) and Windows (LoadLibrary) forms.

#include <string>

namespace kavlo::platform {

class SharedLibrary {
  public:
    // Loads `name`: a bare file name is looked up the system's way (POSIX: the loader's search path, so
    // a soname such as "libcurl.so.4"; Windows: the program's folder and the system folders), a path
    // is taken as it is. Every symbol of the library is bound now, so a library that lacks one fails
    // here rather than at a later call. std::runtime_error with the system's reason when it cannot be
    // loaded.
    explicit SharedLibrary(const std::string& name);
    // The library stays loaded until the program ends: code and static data of it may still be in use
    // (an exit handler it registered, a thread it started).
    ~SharedLibrary() = default;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of the exported symbol `name`; std::runtime_error when the library has none.
    void* symbol(const char* name) const;

    // The symbol as a pointer to a function of type F (F: a function type).
    template <typename F>
    F* function(const char* name) const {
        return reinterpret_cast<F*>(symbol(name));
    }

    const std::string& name() const noexcept { return name_; }

  private:
    std::string name_;
    void* handle_ = nullptr;
};

}  // namespace kavlo::platform
