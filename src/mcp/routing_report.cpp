// Rendering the routing status report from an engine's table.
#include "mcp/routing_report.hpp"

#include "mcp/routing.hpp"

namespace tavrel::mcp {

namespace json = codec::json;

namespace {

// Characters are counted as Unicode scalar values: every byte that does not continue one.
std::size_t char_count(std::string_view text) {
    // A UTF-8 continuation byte has the top bits 10, so masking with 0xc0 gives 0x80 for it and
    // only lead and ASCII bytes are counted. "é" is the bytes c3 a9 and counts as 1.
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xc0) != 0x80)
            ++n;
    }
    return n;
}

// Pads on the right to `width` characters; a longer text is kept whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    std::size_t n = char_count(text);
    // The test also guards the unsigned subtraction: with 40 characters and a width of 32, `width
    // - n` would wrap to a huge count. At exactly `width` nothing is added, so separators between
    // columns are the caller's to write.
    if (n < width)
        out.append(width - n, ' ');
}

json::Value names_json(const std::vector<std::string>& names) {
    json::Array a;
    a.reserve(names.size());
    for (const auto& n : names)
        a.emplace_back(n);
    return json::Value(std::move(a));
}

void append_names(std::string& out, std::string_view heading,
                  const std::vector<std::string>& names) {
    // The leading line feed leaves a blank line after the previous section. An empty list still
    // gets its heading, with a count of (0).
    out.append("\n")
        .append(heading)
        .append(" (")
        .append(std::to_string(names.size()))
        .append("):\n");
    for (const auto& n : names)
        out.append("  \u2022 ").append(n).append("\n");
}

} // namespace

RoutingStatus routing_status(const RoutingEngine& engine) {
    RoutingStatus status;
    status.strategy = engine.strategy;
    status.fallback_on_error = engine.fallback_on_error;
    status.total_tools = engine.tools.size();
    status.override_rules = engine.tool_overrides;
    // Each table entry lands in at most one list, and the lists keep the order in which the table
    // hands its names over.
    engine.tools.for_each([&status](std::string_view viewed, const ToolRoute& route) {
        // The name is copied because the status owns its text and may outlive the engine.
        std::string name(viewed);
        // Both sides are tested first; otherwise a tool offered on both would be taken for a
        // remote-only one.
        if (route.local && route.remote) {
            // Only a definite mismatch keeps a shared tool off the routable list: NotCompared
            // counts as routable, just as Compatible does.
            if (route.schema_compatibility == SchemaCompatibility::Incompatible)
                status.incompatible.push_back({name, route.upstream_prefix, route.schema_note});
            else
                status.routable_locally.push_back(name);
        } else if (route.remote) {
            status.remote_only.push_back(name);
        } else if (route.local) {
            status.local_only.push_back(name);
        }
    });
    return status;
}

json::Value routing_status_json(const RoutingStatus& status) {
    json::Array incompatible;
    incompatible.reserve(status.incompatible.size());
    for (const auto& t : status.incompatible) {
        json::Object o;
        o.append("tool", json::Value(t.tool));
        // An absent prefix or reason is written as null, so the member stays present for readers
        // of the JSON.
        o.append("upstream_prefix", json::value_or_null(t.upstream_prefix));
        o.append("reason", json::value_or_null(t.reason));
        incompatible.emplace_back(std::move(o));
    }
    json::Array rules;
    rules.reserve(status.override_rules.size());
    for (const auto& r : status.override_rules) {
        json::Object o;
        o.append("pattern", json::Value(r.pattern));
        o.append("strategy", json::Value(codec::enum_text(r.strategy)));
        rules.emplace_back(std::move(o));
    }
    json::Object o;
    o.append("strategy", json::Value(codec::enum_text(status.strategy)));
    o.append("fallback_on_error", json::Value(status.fallback_on_error));
    o.append("total_tools", json::Value(status.total_tools));
    o.append("routable_locally", names_json(status.routable_locally));
    o.append("remote_only", names_json(status.remote_only));
    o.append("local_only", names_json(status.local_only));
    o.append("incompatible", json::Value(std::move(incompatible)));
    o.append("override_rules", json::Value(std::move(rules)));
    return json::Value(std::move(o));
}

std::string print_routing_status(const RoutingStatus& status) {
    std::string out;
    out.append("Proxy routing status\n");
    out.append("====================\n");
    // The three labels are spaced by hand to 19 characters so that their colons line up; a longer
    // label means respacing all of them.
    out.append("strategy           : ").append(codec::enum_text(status.strategy)).append("\n");
    out.append("fallback_on_error  : ")
        .append(status.fallback_on_error ? "true" : "false")
        .append("\n");
    out.append("total_tools        : ").append(std::to_string(status.total_tools)).append("\n");
    append_names(out, "Routable locally", status.routable_locally);
    append_names(out, "Remote-only", status.remote_only);
    append_names(out, "Local-only", status.local_only);
    out.append("\nSchema incompatible (")
        .append(std::to_string(status.incompatible.size()))
        .append("):\n");
    for (const auto& t : status.incompatible) {
        out.append("  \u2022 ");
        // A 13-character name gets 19 spaces here; one longer than 32 shifts the rest of its own
        // row and no other.
        append_padded(out, t.tool, 32);
        out.append(" via ");
        append_padded(out, t.upstream_prefix ? *t.upstream_prefix : "(unknown)", 10);
        out.append(" \u2014 ").append(t.reason ? *t.reason : "(no detail)").append("\n");
    }
    // Unlike the tool lists, this section is left out altogether when there are no rules.
    if (!status.override_rules.empty()) {
        out.append("\nOverride rules:\n");
        // The rules keep the engine's configuration order and are not sorted.
        for (const auto& r : status.override_rules) {
            out.append("  \u2022 ");
            append_padded(out, r.pattern, 24);
            out.append(" \u2192 ").append(codec::enum_text(r.strategy)).append("\n");
        }
    }
    return out;
}

} // namespace tavrel::mcp
