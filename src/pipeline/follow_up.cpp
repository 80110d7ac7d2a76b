// Follow-up planning: what to prefetch after a call, in which order, with which arguments.
#include "pipeline/follow_up.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>

#include "answer/text.hpp"
#include "pipeline/projections.hpp"

namespace tavrel::pipeline {

namespace json = codec::json;

namespace {

// Links less likely than this are never followed.
constexpr float k_min_link_probability = 0.3f;
// Used in an integer division, so the remainder is dropped.
constexpr std::uint32_t k_bytes_per_token = 4;
constexpr float k_bytes_per_kb = 1024.0f;
// Argument objects per follow-up from a list or a text; search results give one.
constexpr std::size_t k_max_projected_values = 3;
// A search result leads to one fetch only, while glob and grep results may lead to several.
constexpr std::size_t k_max_search_values = 1;

// Holds a copy of the model, so a tool with a model and one that falls back to the default are
// scored and charged the same way.
struct FollowUpCandidate {
    std::string tool;
    ToolValueModel model;
    float probability = 0;
    float score = 0;
};

// Keeps the estimated cost next to the name so that each request made from it can report the cost.
struct PlannedPrefetch {
    std::string tool;
    std::uint32_t predicted_cost_tokens = 0;
};

bool among(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The default model of a tool with none: no links, critical, indeterminate, 1 kB.
const ToolValueModel& unmodelled_tool() {
    static const ToolValueModel model;
    return model;
}

// The weight is divided by the token cost to give the score. Audit-only yields infinity, which
// stays infinite after the division and sorts ahead of every finite score.
float value_weight(ValueClass value) {
    switch (value) {
    case ValueClass::critical:
        return 1.0f;
    case ValueClass::supporting:
        return 0.5f;
    case ValueClass::optional:
        return 0.2f;
    case ValueClass::audit_only:
        break;
    }
    return std::numeric_limits<float>::infinity();
}

// An explicit setting wins in both directions: it can bar a pure tool or admit one with side
// effects. Without it, only pure and read-only tools may run ahead of being asked for.
bool may_speculate(const ToolValueModel& model) {
    if (model.speculate)
        return *model.speculate;
    return model.side_effect_class == SideEffectClass::pure ||
           model.side_effect_class == SideEffectClass::read_only;
}

// The current result's list: its "results" member when that is an array, else the result itself
// when it is one.
std::span<const json::Value> search_result_items(const json::Value& result) {
    // An object whose "results" is absent or not an array gives an empty span. The span borrows
    // from `result`, which must stay alive while it is used.
    if (result.is_object()) {
        const json::Value* results = result.find("results");
        if (results != nullptr && results->is_array())
            return results->as_array();
        return {};
    }
    if (result.is_array())
        return result.as_array();
    return {};
}

// Makes one argument object per value: "a.cpp" and "b.cpp" under "file_path" become
// {"file_path":"a.cpp"} and {"file_path":"b.cpp"}.
std::vector<json::Value> as_arguments(const std::vector<std::string>& values,
                                      const std::string& name) {
    std::vector<json::Value> out;
    out.reserve(values.size());
    for (const auto& v : values)
        out.push_back(json_object_with_entry(name, json::Value(v)));
    return out;
}

std::vector<std::string> glob_paths(const json::Value& result) {
    std::vector<std::string> out;
    // Generic because the line and array projections are different types. Values are pulled one at
    // a time, so reading stops once the limit is reached.
    const auto take = [&](auto projection) {
        while (out.size() < k_max_projected_values) {
            auto next = projection.next();
            if (!next)
                break;
            out.push_back(std::move(*next));
        }
    };
    if (result.is_string())
        take(project_lines(result.as_string()));
    else if (result.is_array())
        take(project_path_values(result.as_array()));
    return out;
}

// Grep lines read "path:line:text"; of an array, each match object's "path", else its "file".
std::vector<std::string> grep_paths(const json::Value& result) {
    std::vector<std::string> out;
    // Drops empty and repeated paths, since several matches in one file should lead to a single
    // follow-up. "a.cpp:10:x" and "a.cpp:12:y" fill one of the three places.
    const auto add = [&](std::string_view path) {
        if (!path.empty() && out.size() < k_max_projected_values && !among(out, path))
            out.emplace_back(path);
    };
    if (result.is_string()) {
        auto lines = project_lines(result.as_string());
        // The loop counts distinct paths, not lines, so it reads past repeats until three are
        // found or the text ends.
        while (out.size() < k_max_projected_values) {
            auto line = lines.next();
            if (!line)
                break;
            const std::string_view whole = *line;
            // A line without a colon is taken whole, because substr accepts npos as a length.
            add(answer::text::trim(whole.substr(0, whole.find(':'))));
        }
    } else if (result.is_array()) {
        for (const auto& item : result.as_array()) {
            if (!item.is_object())
                continue;
            const json::Value* path = item.find("path");
            if (path == nullptr || !path->is_string())
                path = item.find("file");
            if (path != nullptr && path->is_string())
                add(path->as_string());
        }
    }
    return out;
}

} // namespace

std::uint32_t predicted_cost_tokens(const CostModel& cost) {
    // With 1 kB the product is 1024 bytes, which gives 256 tokens; 0.001 kB gives 1 byte, which
    // divides to 0 and is raised to 1. That minimum also keeps the score's division in
    // plan_follow_ups away from zero. The bound 4294967040 is the largest float below 2^32:
    // converting anything larger to 32 bits would be undefined, so it saturates instead.
    const float product = cost.typical_kb * k_bytes_per_kb;
    std::uint32_t bytes = 0;
    // NaN reads as nothing, like a negative size.
    if (product > 4294967040.0f)
        bytes = std::numeric_limits<std::uint32_t>::max();
    else if (product > 0)
        bytes = static_cast<std::uint32_t>(product);
    return std::max<std::uint32_t>(1, bytes / k_bytes_per_token);
}

std::vector<json::Value> project_follow_up_arguments(std::string_view current_tool,
                                                     std::string_view follow_up_tool,
                                                     const FollowUpLink& link,
                                                     const json::Value& result) {
    // A link may name the argument itself; the fallback is the usual name for the pair of tools.
    const auto arg_or = [&](std::string_view fallback) {
        return link.projection_arg ? *link.projection_arg : std::string(fallback);
    };
    // The pairs named here have built-in ways to read the result and ignore the link's projection.
    // Any other pair needs both a projection and an argument name on its link, and gives no
    // arguments otherwise.
    if (current_tool == "WebSearch" && follow_up_tool == "WebFetch")
        return project_url_values(search_result_items(result), arg_or("url"), k_max_search_values)
            .collect();
    if (current_tool == "Glob" && (follow_up_tool == "Read" || follow_up_tool == "Grep"))
        return as_arguments(glob_paths(result), arg_or("file_path"));
    if (current_tool == "Grep" && (follow_up_tool == "Read" || follow_up_tool == "Edit"))
        return as_arguments(grep_paths(result), arg_or("file_path"));
    std::vector<json::Value> out;
    if (link.projection && link.projection_arg)
        (void)collect_member_values(result, *link.projection, *link.projection_arg, out);
    return out;
}

std::optional<std::string> rate_limit_host_of(const json::Value& arguments,
                                              const ToolValueModel* model) {
    // Used whenever the arguments yield no host; empty when there is no model or the model names
    // none.
    const auto from_model = [&]() -> std::optional<std::string> {
        if (model == nullptr)
            return std::nullopt;
        return model->rate_limit_host;
    };
    const json::Value* url = arguments.find("url");
    if (url == nullptr || !url->is_string())
        return from_model();
    const std::string_view text = url->as_string();
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return from_model();
    std::string_view rest = text.substr(scheme_end + 3);
    // The authority is cut off first, so an "@" or ":" in the path or query cannot be mistaken for
    // part of it. From "me@web:8080/x" this leaves "me@web:8080", then "web:8080", and finally
    // "web".
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    std::string host;
    // A bracketed IPv6 address contains colons of its own, so it is read up to the closing
    // bracket: "[::1]:80" gives "[::1]". Without a closing bracket the host stays empty and the
    // model decides.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close != std::string_view::npos)
            host = "[" + std::string(rest.substr(1, close - 1)) + "]";
    } else {
        // Drops the port; with no colon, rfind returns npos and the whole text is kept.
        host = std::string(rest.substr(0, rest.rfind(':')));
    }
    if (host.empty())
        return from_model();
    return host;
}

// Works in stages: links of the recent tools give predictions, these are scored by value per
// token, the budget picks from them in score order, and the picked tools become requests with
// arguments read from the current result. Tools that were just used are not predicted again.
std::vector<PrefetchRequest> plan_follow_ups(std::string_view current_tool,
                                             const json::Value& current_result,
                                             const std::vector<std::string>& recent,
                                             const ToolValueModels& tools, std::uint32_t budget) {
    // Byte-wise ascending names: the order equal scores keep.
    std::map<std::string, float, std::less<>> predictions;
    for (const auto& name : recent) {
        const ToolValueModel* model = lookup_tool_value_model(tools, name);
        if (model == nullptr)
            continue;
        for (const auto& link : model->follow_up) {
            if (link.probability < k_min_link_probability || among(recent, link.tool))
                continue;
            // When several recent tools link to the same one, the highest probability is kept: 0.4
            // and then 0.7 leaves 0.7.
            auto [it, inserted] = predictions.try_emplace(link.tool, link.probability);
            if (!inserted && link.probability > it->second)
                it->second = link.probability;
        }
    }
    if (predictions.empty())
        return {};

    std::vector<FollowUpCandidate> candidates;
    candidates.reserve(predictions.size());
    for (const auto& [tool, probability] : predictions) {
        const ToolValueModel* model = lookup_tool_value_model(tools, tool);
        FollowUpCandidate candidate{tool, model ? *model : unmodelled_tool(), probability, 0};
        // A critical tool of 1 kB scores 1/256, about 0.004, and a supporting one of 0.25 kB
        // scores 0.5/64, about 0.008, so the cheaper one is considered first despite its lower
        // class.
        candidate.score = value_weight(candidate.model.value_class) /
                          static_cast<float>(predicted_cost_tokens(candidate.model.cost_model));
        candidates.push_back(std::move(candidate));
    }
    // The sort must be stable so that tools with equal scores stay in the map's name order and the
    // plan is the same each time.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.score > b.score; });

    std::vector<PlannedPrefetch> planned;
    std::uint32_t remaining = budget;
    // A tool that does not fit is passed over rather than ending the selection. With a budget of
    // 300 and costs of 256, 100 and 40 in score order, the first leaves 44, the second is skipped
    // and the third is taken. Testing the cost first also keeps the unsigned remainder from
    // wrapping.
    for (const auto& candidate : candidates) {
        const std::uint32_t cost = predicted_cost_tokens(candidate.model.cost_model);
        // Audit-only tools are cheap to keep up to date and never charged.
        if (candidate.model.value_class == ValueClass::audit_only) {
            planned.push_back({candidate.tool, cost});
        } else if (cost <= remaining) {
            remaining -= cost;
            planned.push_back({candidate.tool, cost});
        }
    }

    const ToolValueModel* current_model = lookup_tool_value_model(tools, current_tool);
    std::vector<PrefetchRequest> requests;
    for (const auto& plan : planned) {
        const ToolValueModel* model = lookup_tool_value_model(tools, plan.tool);
        // A tool without a model could be planned with the default one, but it is dropped here, as
        // nothing states that it may run unasked.
        if (model == nullptr || !may_speculate(*model) || current_model == nullptr)
            continue;
        const auto& links = current_model->follow_up;
        // Arguments come from the current result, so only a link of the current tool can supply
        // them. A tool predicted solely by an earlier call yields no request.
        const auto link = std::find_if(links.begin(), links.end(),
                                       [&](const FollowUpLink& l) { return l.tool == plan.tool; });
        if (link == links.end())
            continue;
        for (auto& arguments :
             project_follow_up_arguments(current_tool, plan.tool, *link, current_result)) {
            // The host must be worked out before the arguments are moved into the request on the
            // next line.
            auto host = rate_limit_host_of(arguments, model);
            requests.push_back(
                {plan.tool, std::move(arguments), std::move(host), plan.predicted_cost_tokens});
        }
    }
    return requests;
}

} // namespace tavrel::pipeline
