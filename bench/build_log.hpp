// The CI log the job-log benchmarks read: as runners write it, coloured step lines, compiler
// noise, now and then an error.
#pragma once

#include <cstddef>
#include <string>

namespace tavrel::bench {

inline std::string make_build_log(std::size_t size) {
    std::string log;
    log.reserve(size + 256);
    for (std::size_t i = 0; log.size() < size; ++i) {
        if (i % 50 == 0)
            log += "\x1b[36;1mStep " + std::to_string(i / 50) + ": cargo build\x1b[0m\r\n";
        else if (i % 997 == 0)
            log += "error[E0425]: cannot find value `ttl` in this scope (line " +
                   std::to_string(i) + ")\n";
        else
            log += "   Compiling crate-" + std::to_string(i % 311) +
                   " v0.1.0 (/builds/project/crates/crate-" + std::to_string(i % 311) + ")\n";
    }
    return log;
}

} // namespace tavrel::bench
