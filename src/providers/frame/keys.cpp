#include "providers/frame/keys.hpp"

#include <charconv>
#include <string>

namespace tavrel::providers::frame {

core::Result<std::uint64_t> parse_number_key(std::string_view key, std::string_view prefix,
                                             std::string_view what) {
    // The form is said with the refusal: a key of another provider's ("gh#2" for a pull
    // request) is the usual slip.
    auto invalid = [&] {
        return core::fail(core::CoreError::invalid_data("Invalid " + std::string(what) + ": " +
                                                        std::string(key) + ". Expected the form " +
                                                        std::string(prefix) + "N"));
    };
    if (!key.starts_with(prefix))
        return invalid();
    std::string_view digits = key.substr(prefix.size());
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // from_chars alone would accept a sign or stop early; only digits, all of them, may stand.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return invalid();
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return invalid();
    return number;
}

} // namespace tavrel::providers::frame
