#include "platform/math.hpp"

#include <limits>

#ifdef _WIN32
#include <cmath>
#else
#include "platform/dynamic_library.hpp"
#endif

namespace tavrel::platform {

#ifdef _WIN32

// The C runtime is always linked whole there.
double common_logarithm(double x) {
    return std::log10(x);
}

#else

namespace {

struct MathApi {
    double (*log10)(double) = nullptr;
};

const MathApi* load_math() {
    // Thread-safe once; a library that will not open stays unopened for the rest of the process.
    static const MathApi* const loaded = [] {
        auto bound = DynamicLibrary::bind_for_the_process<MathApi>(
            {"libm.so.6"}, [](const DynamicLibrary& library, MathApi& api) {
                return library.bind(api.log10, "log10");
            });
        return bound ? *bound : nullptr;
    }();
    return loaded;
}

} // namespace

double common_logarithm(double x) {
    const MathApi* math = load_math();
    return math != nullptr ? math->log10(x) : std::numeric_limits<double>::quiet_NaN();
}

#endif

} // namespace tavrel::platform
