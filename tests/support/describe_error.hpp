// An error written out whole for a test to compare: its text, then each of its causes.
#pragma once

#include <string>

#include "core/error.hpp"

namespace tavrel::testing {

// "Failed to set config value <- Configuration error: Unknown provider: x".
inline std::string describe(const core::CoreError& error) {
    // A command's context text is a general error whose causes are the chain below it.
    if (const auto* general = error.general_error()) {
        std::string out = general->message;
        for (const auto& cause : general->causes)
            out += " <- " + cause;
        return out;
    }
    std::string out = error.to_string();
    for (const auto& cause : error.causes())
        out += " <- " + cause;
    return out;
}

} // namespace tavrel::testing
