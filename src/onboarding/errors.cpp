// Step errors as general errors with their chain of causes.
#include "onboarding/errors.hpp"

#include <utility>

namespace tavrel::onboarding {

core::CoreError step_error(std::string text) {
    return core::CoreError::other(core::GeneralError(std::move(text)));
}

core::CoreError step_error(std::string text, const core::CoreError& cause) {
    // A general error's chain already starts with its own message.
    if (const auto* general = cause.general_error())
        return core::CoreError::other(core::GeneralError::wrap(std::move(text), *general));
    return core::CoreError::other(core::GeneralError::wrap(std::move(text), cause));
}

core::CoreError step_error(std::string text, std::string_view cause) {
    return core::CoreError::other(core::GeneralError(std::move(text), {std::string(cause)}));
}

} // namespace tavrel::onboarding
