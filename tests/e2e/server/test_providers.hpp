// Scripted GitHub and Slack stand-ins for the test build of the program: fixed data, and every
// operation they answer written to a call log as one JSON line.
#pragma once

#include <filesystem>
#include <optional>

namespace tavrel::e2e {

// The variable naming the call log; without it the providers answer but record nothing.
inline constexpr const char* k_call_log_variable = "TAVREL_TEST_CALL_LOG";

// Fills the GitHub and Slack entries of the program's provider factory table. Each provider built
// writes a line {"event":"built",...} with its kind, context and secret; each operation it answers
// a line {"event":"call","provider":...,"context":...,"op":...,"args":[...]}, the arguments in the
// operation's order, absent optional members left out.
void register_test_providers(std::optional<std::filesystem::path> call_log);

} // namespace tavrel::e2e
