// Overwriting secrets in memory before it is given back, in a way the compiler may not drop.
#pragma once

#include <string>

namespace tavrel::platform {

// Zeroes every byte the string holds (its whole capacity) and leaves it empty.
void secure_zero(std::string& text) noexcept;

} // namespace tavrel::platform
