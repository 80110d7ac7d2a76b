// Commands that parse fully but whose work belongs to a later build.
#include "cli/not_available.hpp"

#include <string>

namespace tavrel::cli {

core::CoreError not_available(std::string_view command) {
    return core::CoreError::other("`tavrel " + std::string(command) +
                                  "` is not available in this build");
}

} // namespace tavrel::cli
