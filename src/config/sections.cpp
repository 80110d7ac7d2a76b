// The smaller configuration sections: the output-format default.
#include "config/sections.hpp"

namespace tavrel::config {

std::string default_output_format() {
    return "toon";
}

} // namespace tavrel::config
