// Shared libraries opened while the program runs, for the heavy ones (TLS and HTTP, the Secret
// Service, Unicode case tables) that only some commands need: a command that never sends a request
// never pays for loading them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace tavrel::platform {

class DynamicLibrary {
  public:
    // Opens the first of `names` that loads (a library's versioned names, newest first). The
    // error names them with the loader's reason.
    [[nodiscard]] static core::Result<DynamicLibrary>
    open(std::initializer_list<const char*> names);

    DynamicLibrary(DynamicLibrary&&) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&&) noexcept;
    ~DynamicLibrary();

    // The address of the symbol, or null when the library has none of that name.
    [[nodiscard]] void* symbol(const char* name) const;

    // Points `out` at the symbol; a missing one is the error ("libcurl.so.4 has no symbol
    // curl_easy_init").
    template <class Fn> core::Result<void> bind(Fn*& out, const char* symbol_name) const {
        void* address = symbol(symbol_name);
        if (address == nullptr)
            return missing(symbol_name);
        out = reinterpret_cast<Fn*>(address);
        return {};
    }

    [[nodiscard]] const std::string& name() const { return m_name; }

    // The functions of a library in `Api`, a struct of function pointers that `bind_all(library,
    // api)` binds one by one (with bind): the first of `names` that loads is opened once and kept
    // for the rest of the process, since the pointers point into it. Call it once, under a static
    // of the caller's. The error names the library or the missing symbol.
    template <class Api, class BindAll>
    [[nodiscard]] static core::Result<const Api*>
    bind_for_the_process(std::initializer_list<const char*> names, BindAll bind_all) {
        auto library = open(names);
        if (!library)
            return core::fail(std::move(library.error()));
        static const DynamicLibrary kept = std::move(*library);
        static Api api;
        if (core::Result<void> bound = bind_all(kept, api); !bound)
            return core::fail(std::move(bound.error()));
        return &api;
    }

  private:
    DynamicLibrary(void* handle, std::string name) : m_handle(handle), m_name(std::move(name)) {}

    [[nodiscard]] core::Result<void> missing(const char* symbol_name) const;

    void* m_handle = nullptr;
    std::string m_name;
};

} // namespace tavrel::platform
