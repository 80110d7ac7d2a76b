// The program's version, written once by the build (the project version).
#pragma once

#include <string_view>

namespace tavrel::core {

// "0.23.0": the server's info, the tools reference and the version text read it. It lives in a
// generated source, so a version change recompiles one file.
std::string_view version();

} // namespace tavrel::core
