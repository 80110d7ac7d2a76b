// The onboarding bundles: by role, the shipped skills `onboard` installs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"
#include "core/result.hpp"

namespace tavrel::onboarding {

struct Bundle {
    std::string name;
    std::string description;
    // Skill names in the order the bundle gives them.
    std::vector<std::string> skills;
};

constexpr auto record_of(codec::Tag<Bundle>) {
    return codec::record<Bundle>("Bundle", codec::field("name", &Bundle::name),
                                 codec::field("description", &Bundle::description),
                                 codec::field("skills", &Bundle::skills));
}

// "dev", "pm" and "oncall", compared byte for byte; "unknown profile: {} (known: dev, pm,
// oncall)" for any other name. The documents are read on every call.
[[nodiscard]] core::Result<Bundle> find_bundle(std::string_view profile);

// The document of a profile as it ships; empty for an unknown one.
[[nodiscard]] std::string_view bundle_document(std::string_view profile);

} // namespace tavrel::onboarding
