// The grammar of `issues`, `mrs` and `test`: quick checks of the configured providers.
#include "cli/grammar_commands.hpp"

#include "catalog/catalog.hpp"
#include "cli/cmd_test.hpp"

namespace tavrel::cli {
namespace {

Arg state_option(std::vector<PossibleValue> states) {
    return Arg::option("state")
        .short_name('s')
        .possible_values(std::move(states))
        .default_value("open")
        .help("Filter by state");
}

// The bounds of `limit` are the listing tool's: the command asks the provider as the tool does,
// and a value its schema refuses ("0") would list nothing and say so as if it were an answer.
Arg limit_option(std::string_view tool, std::string help) {
    Arg limit =
        Arg::option("limit").short_name('l').value_u32().default_value("20").help(std::move(help));
    for (const auto& definition : catalog::base_tool_definitions()) {
        if (definition.name != tool)
            continue;
        if (const auto* property = definition.input_schema.find_property("limit")) {
            limit.value_range(static_cast<std::uint64_t>(property->minimum.value_or(0)),
                              static_cast<std::uint64_t>(property->maximum.value_or(4294967295.0)));
        }
    }
    return limit;
}

} // namespace

Command build_issues_command() {
    return Command("issues")
        .about("Get information about issues")
        .arg(state_option({"open", "closed", "all"}))
        .arg(limit_option("get_issues", "Maximum number of issues to display"));
}

Command build_mrs_command() {
    return Command("mrs")
        .about("Get information about merge requests / pull requests")
        .arg(state_option({"open", "merged", "closed", "all"}))
        .arg(limit_option("get_merge_requests", "Maximum number of MRs to display"));
}

Command build_test_command() {
    // A closed list: another word is a usage error that lists these and names the nearest.
    std::vector<PossibleValue> providers;
    for (const std::string_view word : test_provider_words())
        providers.emplace_back(word);
    return Command("test")
        .about("Test provider connection")
        .arg(Arg::positional("provider")
                 .possible_values(std::move(providers))
                 .help("Provider to test"));
}

} // namespace tavrel::cli
