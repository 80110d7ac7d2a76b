// secure_zero over explicit_bzero or SecureZeroMemory, which survive dead-store elimination.
#include "platform/secure_zero.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace tavrel::platform {

void secure_zero(std::string& text) noexcept {
    // Short strings live inside the object and longer ones may have left older, longer contents
    // behind their end: growing to the capacity (never a new allocation) makes all of it ours.
    text.resize(text.capacity());
#ifdef _WIN32
    SecureZeroMemory(text.data(), text.size());
#else
    explicit_bzero(text.data(), text.size());
#endif
    text.clear();
}

} // namespace tavrel::platform
