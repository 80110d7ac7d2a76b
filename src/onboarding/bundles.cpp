// The three bundle documents compiled into the program, and their lookup.
#include "onboarding/bundles.hpp"

#include <string>
#include <vector>

#include "codec/record_toml.hpp"
#include "codec/similar.hpp"

namespace tavrel::onboarding {
namespace {

// Holds the bundle documents as TOML text and turns the one a profile names into a Bundle.
// bundle_document picks the text, and find_bundle parses it through the fields that record_of
// lists for Bundle. An empty document is the signal for an unknown profile, so a shipped one must
// have content. A new profile needs its text here, a branch in bundle_document and its name in
// both lists of the error in find_bundle.
constexpr std::string_view k_dev_bundle = R"(# Bundle: dev
# For software engineers: set the tools up, check your own work, review code and track issues.
name = "dev"
description = "Default bundle for engineers — bootstrap, self-feedback, code review, issue tracking."
skills = [
    # self-bootstrap
    "tavrel-setup",
    "tavrel-tools-catalog",
    "tavrel-repair",
    # self-feedback
    "tavrel-run-and-verify",
    "tavrel-daily-report",
    "tavrel-retro",
    "analyze-usage",
    # code review
    "tavrel-review-mr",
    "tavrel-self-review",
    "tavrel-fix-review-comments",
    # issue tracking
    "tavrel-get-issues",
    "tavrel-create-issue",
    "tavrel-update-issue",
]
)";

// The raw string ends at the first closing parenthesis followed directly by a double quote, so
// that pair must not appear inside the text.
constexpr std::string_view k_pm_bundle = R"(# Bundle: pm
# For product or project managers and team leads: issues, meetings and the team's chat.
name = "pm"
description = "PM / team lead bundle — issue tracking, meeting notes, messengers, bootstrap."
skills = [
    # self-bootstrap
    "tavrel-setup",
    "tavrel-tools-catalog",
    # issue tracking
    "tavrel-get-issues",
    "tavrel-create-issue",
    "tavrel-update-issue",
    "tavrel-link-issues",
    # meeting notes
    "tavrel-meeting-search",
    "tavrel-meeting-transcript",
    "tavrel-meeting-to-tasks",
    # messenger
    "tavrel-chat-search",
    "tavrel-chat-summary",
    "tavrel-notify",
]
)";

constexpr std::string_view k_oncall_bundle = R"(# Bundle: oncall
# For on-call shifts: diagnose, verify a fix, tell people,
# and file or link the incident.
name = "oncall"
description = "On-call bundle — diagnostics, verification, notifications."
skills = [
    # self-bootstrap
    "tavrel-setup",
    "tavrel-repair",
    # self-feedback
    "tavrel-run-and-verify",
    "tavrel-qa-sweep",
    # messenger
    "tavrel-notify",
    # issue tracking: filing and linking incidents
    "tavrel-create-issue",
    "tavrel-link-issues",
]
)";

} // namespace

// The views point at string literals, which live as long as the program, so callers may keep them.
std::string_view bundle_document(std::string_view profile) {
    if (profile == "oncall")
        return k_oncall_bundle;
    if (profile == "pm")
        return k_pm_bundle;
    if (profile == "dev")
        return k_dev_bundle;
    return {};
}

core::Result<Bundle> find_bundle(std::string_view profile) {
    const std::string_view document = bundle_document(profile);
    // Checked before parsing, so that a mistyped name is reported as an unknown profile with the
    // known names, not as a TOML error.
    if (document.empty())
        return core::fail(core::CoreError::other(
            "unknown profile: " + std::string(profile) + " (known: dev, pm, oncall)" +
            codec::did_you_mean(profile, std::vector<std::string>{"dev", "pm", "oncall"})));
    auto bundle = codec::read_toml_document<Bundle>(document);
    // Reached only for a known profile, so a failure here means the built-in text itself does not
    // parse or does not fit Bundle.
    if (!bundle)
        return core::fail(core::CoreError::other("failed to parse " + std::string(profile) +
                                                 ".toml: " + bundle.error().message));
    return std::move(*bundle);
}

} // namespace tavrel::onboarding
