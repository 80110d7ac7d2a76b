// The refusal of a state outside the listed words, in the words of the argument check.
#include "core/issue_states.hpp"

#include <algorithm>

#include "codec/record.hpp"

namespace tavrel::core {

Result<void> hold_state(const std::optional<std::string>& state,
                        std::span<const std::string_view> taken,
                        std::span<const std::string_view> listed) {
    if (!state || std::ranges::find(taken, std::string_view(*state)) != taken.end())
        return {};
    return fail(CoreError::invalid_arguments(
        "'state': " +
        codec::invalid_value_message(codec::describe_string(*state), codec::one_of_text(listed))));
}

} // namespace tavrel::core
