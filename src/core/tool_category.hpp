// The categories of tools: what a tool is about, and what a provider can serve.
#pragma once

#include <cstdint>

#include "codec/record.hpp"

namespace tavrel::core {

// Declaration order is the order in which the tools reference lists categories.
enum class ToolCategory : std::uint8_t {
    IssueTracker,
    GitRepository,
    Epics,
    // No catalogue tool has it; the provider catalogue of the tools reference does.
    Releases,
    MeetingNotes,
    Messenger,
    JiraStructure,
};

// The names the JSON reference gives the categories.
constexpr auto enum_of(codec::Tag<ToolCategory>) {
    using C = ToolCategory;
    return codec::enumeration<C>(
        "ToolCategory", codec::entry(C::IssueTracker, "issue_tracker"),
        codec::entry(C::GitRepository, "git_repository"), codec::entry(C::Epics, "epics"),
        codec::entry(C::Releases, "releases"), codec::entry(C::MeetingNotes, "meeting_notes"),
        codec::entry(C::Messenger, "messenger"), codec::entry(C::JiraStructure, "jira_structure"));
}

} // namespace tavrel::core
