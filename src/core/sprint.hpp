// Agile sprints of a board: the sprint record as the agile service reports it, the state filter,
// and the input that moves issues into a sprint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.hpp"

namespace tavrel::core {

// The texts are the ones the agile service takes.
enum class SprintState : std::uint8_t { Active, Future, Closed };

constexpr auto enum_of(codec::Tag<SprintState>) {
    return codec::enumeration<SprintState>(
        "SprintState", codec::entry(SprintState::Active, "active"),
        codec::entry(SprintState::Future, "future"), codec::entry(SprintState::Closed, "closed"));
}

struct Sprint {
    std::uint64_t id = 0;
    std::string name;
    // "active", "future" or "closed", as the service sends it.
    std::string state;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::uint64_t> origin_board_id;
    std::optional<std::string> goal;

    friend bool operator==(const Sprint&, const Sprint&) = default;
};

// The agile service's own member names.
constexpr auto record_of(codec::Tag<Sprint>) {
    return codec::record<Sprint>(
        "Sprint", codec::field("id", &Sprint::id), codec::field("name", &Sprint::name),
        codec::field("state", &Sprint::state), codec::field("startDate", &Sprint::start_date),
        codec::field("endDate", &Sprint::end_date),
        codec::field("originBoardId", &Sprint::origin_board_id),
        codec::field("goal", &Sprint::goal));
}

struct AssignToSprintInput {
    std::uint64_t sprint_id = 0;
    std::vector<std::string> issue_keys;

    friend bool operator==(const AssignToSprintInput&, const AssignToSprintInput&) = default;
};

} // namespace tavrel::core
