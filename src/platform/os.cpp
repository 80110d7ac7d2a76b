// The operating system family the program was built for.
#include "platform/os.hpp"

namespace tavrel::platform {

std::string_view os_family() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "unix";
#endif
}

} // namespace tavrel::platform
