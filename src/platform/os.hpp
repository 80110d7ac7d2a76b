// The operating system family the program was built for.
#pragma once

#include <string_view>

namespace tavrel::platform {

// In lower case: "windows", "macos", "linux", or another such name.
[[nodiscard]] std::string_view os_family();

} // namespace tavrel::platform
