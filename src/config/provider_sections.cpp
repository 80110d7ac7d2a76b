// The check of blank required fields the provider sections share.
#include "config/provider_sections.hpp"

#include "platform/unicode.hpp"

namespace tavrel::config {

std::vector<std::string_view>
blank_fields(std::initializer_list<std::pair<std::string_view, const std::string*>> fields) {
    std::vector<std::string_view> empty;
    for (const auto& [name, text] : fields)
        if (platform::trim_white_space(*text).empty())
            empty.push_back(name);
    return empty;
}

} // namespace tavrel::config
