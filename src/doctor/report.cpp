// The doctor's output: the list of checks and the report, each as console text or JSON.
#include <map>
#include <ostream>

#include "doctor/doctor.hpp"

namespace tavrel::doctor {

namespace json = codec::json;

namespace {

// The skipped case leaves the switch and shares the final return, which also gives a value outside
// the enumeration a marker.
std::string_view marker(CheckStatus status) {
    switch (status) {
    case CheckStatus::Pass:
        return "[PASS]";
    case CheckStatus::Warning:
        return "[WARN]";
    case CheckStatus::Error:
        return "[ERR]";
    case CheckStatus::Info:
        return "[INFO]";
    case CheckStatus::Skipped:
        break;
    }
    return "[SKIP]";
}

bool is_container(const json::Value& value) {
    return value.is_array() || value.is_object();
}

} // namespace

// Info counts as passed, so a pass, an info and a skip give 2 passed and 1 skipped. Each result
// adds to one counter, and an empty list leaves the summary as it was constructed.
DoctorSummary summarize(const std::vector<CheckResult>& results) {
    DoctorSummary summary;
    for (const auto& result : results) {
        switch (result.status) {
        case CheckStatus::Pass:
        case CheckStatus::Info:
            ++summary.passed;
            break;
        case CheckStatus::Warning:
            ++summary.warnings;
            break;
        case CheckStatus::Error:
            ++summary.errors;
            break;
        case CheckStatus::Skipped:
            ++summary.skipped;
            break;
        }
    }
    return summary;
}

// Errors are tested first so that they outrank warnings: one error with three warnings gives 2,
// three warnings alone give 1. Skipped checks do not affect the status, so a run with nothing but
// skips gives 0.
int exit_status(const DoctorSummary& summary) {
    if (summary.errors > 0)
        return 2;
    if (summary.warnings > 0)
        return 1;
    return 0;
}

void print_check_list(std::ostream& out, const std::vector<CheckListEntry>& entries,
                      OutputFormat format) {
    // The JSON form is a flat array in the order of the entries, with no grouping; an empty list
    // is still written as an array.
    if (format == OutputFormat::Json) {
        json::Array array;
        for (const auto& entry : entries)
            array.emplace_back(
                json::Object{{"id", entry.id}, {"category", entry.category}, {"name", entry.name}});
        out << json::write_pretty(json::Value(std::move(array))) << '\n';
        return;
    }
    // Unlike the report, the list keeps plain byte order of the categories.
    std::map<std::string, std::vector<const CheckListEntry*>> groups;
    // The groups hold pointers into entries, and within a category the entries keep the order they
    // came in.
    for (const auto& entry : entries)
        groups[entry.category].push_back(&entry);
    // The rule of 23 signs matches the length of the title, so the two have to change together.
    out << "Available doctor checks\n" << std::string(23, '=') << '\n';
    for (const auto& [category, members] : groups) {
        out << '\n' << category << '\n';
        for (const auto* entry : members)
            out << "  " << entry->id << " - " << entry->name << '\n';
    }
}

// Strings are returned as they are, without the quotes and escapes json::write would add; numbers,
// booleans and null take their JSON spelling.
std::string scalar_text(const json::Value& value) {
    if (value.is_string())
        return value.as_string();
    return json::write(value);
}

// The recursion goes two columns deeper per level. With indent 5, an object whose "user" holds a
// "username" of "dev" prints "user:" after five spaces and "username: dev" after seven.
void write_details(std::ostream& out, const json::Value& value, std::size_t indent) {
    const std::string pad(indent, ' ');
    if (value.is_array()) {
        for (const auto& item : value.as_array()) {
            // A nested container gets a dash on a line of its own, with its content below. Null
            // items in an array are printed, unlike null members of an object, so the number of
            // dashes matches the number of items.
            if (is_container(item)) {
                out << pad << "-\n";
                write_details(out, item, indent + 2);
            } else {
                out << pad << "- " << scalar_text(item) << '\n';
            }
        }
        return;
    }
    if (value.is_object()) {
        for (const auto& member : value.as_object()) {
            if (is_container(member.value)) {
                out << pad << member.key << ":\n";
                write_details(out, member.value, indent + 2);
            } else if (!member.value.is_null()) {
                // Null members are left out. The provider details carry "user" and "rate_limit"
                // even when there is nothing to show, and without this test each would print as a
                // line reading null.
                out << pad << member.key << ": " << scalar_text(member.value) << '\n';
            }
        }
        return;
    }
    out << pad << scalar_text(value) << '\n';
}

void print_console_report(std::ostream& out, const maintenance::UpdateCheckResult& version,
                          const std::vector<CheckResult>& results, bool verbose) {
    out << "Tavrel Doctor - Diagnostic Report\n" << std::string(33, '=') << "\n\n";
    out << "Version\n  Current: " << version.current_version << '\n';
    // An available update is tested first and does not depend on a known latest version, whose
    // line is then just left out. Without an update, a known latest version means up to date, and
    // an unknown one means that the check gave no answer.
    if (version.update_available) {
        if (version.latest_version)
            out << "  Latest: " << *version.latest_version << '\n';
        out << "  Status: Update available\n  Update with: " << version.update_command << '\n';
    } else if (version.latest_version) {
        out << "  Latest: " << *version.latest_version << "\n  Status: Up to date\n";
    } else {
        out << "  Latest: unavailable\n  Status: Unable to check\n";
    }

    std::map<std::string, std::vector<const CheckResult*>> groups;
    // Pointers avoid copying the results, which must stay unchanged until the groups have been
    // printed. Results of one category keep their order.
    for (const auto& result : results)
        groups[result.category].push_back(&result);
    auto print_group = [&](const std::string& category,
                           const std::vector<const CheckResult*>& members) {
        out << '\n' << category << '\n';
        for (const auto* result : members) {
            out << "  " << marker(result->status) << ' ' << result->message << '\n';
            if (result->fix_command)
                out << "     Run: " << *result->fix_command << '\n';
            if (verbose) {
                out << "     Check: " << result->id << '\n';
                if (result->details)
                    write_details(out, *result->details, 5);
            }
        }
    };
    // These two categories lead the report whatever their place in byte order.
    const std::string first[] = {std::string(category::environment),
                                 std::string(category::configuration)};
    // The lookup uses find because indexing the map would insert an empty group, and the loop
    // below or this one would then print a heading with no checks.
    for (const auto& category : first)
        if (auto found = groups.find(category); found != groups.end())
            print_group(category, found->second);
    // The remaining categories follow in the byte order of the map; the two already printed are
    // passed over so that they do not appear twice.
    for (const auto& [category, members] : groups)
        if (category != first[0] && category != first[1])
            print_group(category, members);

    const auto summary = summarize(results);
    out << "\nSummary: " << summary.errors << " error(s), " << summary.warnings << " warning(s), "
        << summary.passed << " passed, " << summary.skipped << " skipped\n";
}

// Absent details, fix command and fix URL are written as null, so every result has the same eight
// keys. The summary is passed in and not counted here, so the caller must build it from the same
// results.
json::Value report_json(const maintenance::UpdateCheckResult& version,
                        const std::vector<CheckResult>& results, const DoctorSummary& summary) {
    json::Array items;
    for (const auto& result : results)
        items.emplace_back(json::Object{
            {"id", result.id},
            {"category", result.category},
            {"name", result.name},
            {"status", status_name(result.status)},
            {"message", result.message},
            {"details", result.details ? *result.details : json::Value(nullptr)},
            {"fix_command", json::value_or_null(result.fix_command)},
            {"fix_url", json::value_or_null(result.fix_url)},
        });
    return json::Object{
        {"version", json::Object{{"current_version", version.current_version},
                                 {"latest_version", json::value_or_null(version.latest_version)},
                                 {"update_available", version.update_available},
                                 {"install_method", version.install_method},
                                 {"update_command", version.update_command}}},
        {"results", std::move(items)},
        {"summary", json::Object{{"passed", summary.passed},
                                 {"warnings", summary.warnings},
                                 {"errors", summary.errors},
                                 {"skipped", summary.skipped}}},
    };
}

} // namespace tavrel::doctor
