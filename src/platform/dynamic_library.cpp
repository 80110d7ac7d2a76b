// Opening shared libraries: dlopen on POSIX systems, LoadLibrary on Windows.
#include "platform/dynamic_library.hpp"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tavrel::platform {

namespace {

void* open_one(const char* name, std::string& reason) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr)
        reason = "error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
#else
    // Symbols stay local: nothing else in the process binds to them by accident.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown error";
    }
    return handle;
#endif
}

} // namespace

core::Result<DynamicLibrary> DynamicLibrary::open(std::initializer_list<const char*> names) {
    std::string reasons;
    for (const char* name : names) {
        std::string reason;
        if (void* handle = open_one(name, reason))
            return DynamicLibrary(handle, name);
        if (!reasons.empty())
            reasons += "; ";
        reasons += reason;
    }
    return core::fail(core::CoreError::other("failed to load a shared library: " + reasons));
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_name(std::move(other.m_name)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    std::swap(m_handle, other.m_handle);
    std::swap(m_name, other.m_name);
    return *this;
}

// Libraries stay loaded until the process ends: their threads and handlers may still run while
// static objects are destroyed, so closing them here could unmap running code.
DynamicLibrary::~DynamicLibrary() = default;

void* DynamicLibrary::symbol(const char* name) const {
    if (m_handle == nullptr)
        return nullptr;
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
    return dlsym(m_handle, name);
#endif
}

core::Result<void> DynamicLibrary::missing(const char* symbol_name) const {
    return core::fail(
        core::CoreError::other(m_name + " has no symbol " + std::string(symbol_name)));
}

} // namespace tavrel::platform
