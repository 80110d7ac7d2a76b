// Fuzz target: the host and port the credential gate weighs, the URL the transfer is handed and
// curl's own reading of the URL (its host read as the resolver reads it) must agree, and the
// gate's spelling of a host must read as itself. Any input that parts them aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/url_readings.hpp"

namespace {

void check(const std::optional<std::string>& mismatch, const std::string& input) {
    if (!mismatch)
        return;
    std::fprintf(stderr, "readings part for %s: %s\n", input.c_str(), mismatch->c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // curl reads a URL up to its first NUL, as the C string it is handed.
    if (input.find('\0') != std::string::npos)
        return 0;
    using namespace tavrel::http::url_readings;
    check(host_reading_mismatch(input), input);
    check(reading_mismatch(input), input);
    // Most inputs are no URL: read each as the host of one too.
    check(reading_mismatch("http://" + input + "/"), input);
    return 0;
}
