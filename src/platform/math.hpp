// Math library functions the program needs rarely, opened at their first use: the program's link
// keeps the shared math library off its start (see src/cli/CMakeLists.txt).
#pragma once

namespace tavrel::platform {

// The base-10 logarithm, as std::log10 computes it; NaN when the math library cannot be opened.
[[nodiscard]] double common_logarithm(double x);

} // namespace tavrel::platform
