// Heap accounting for the memory benchmarks: a program that links heap_count.cpp has its global
// operator new and delete replaced by ones that count the bytes held and the most held.
#pragma once

#include <cstdint>

namespace tavrel::bench {

// Starts a measurement: the most held becomes what is held now, which is returned.
std::int64_t reset_heap_peak();

// The most bytes held since the last reset.
std::int64_t heap_peak();

} // namespace tavrel::bench
