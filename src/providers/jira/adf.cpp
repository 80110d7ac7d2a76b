// Atlassian documents to plain text and back.
#include "providers/jira/adf.hpp"

#include <vector>

namespace tavrel::providers::jira {

namespace json = codec::json;

namespace {

// A missing or non-text type reads as empty, which matches none of the names adf_to_text tests, so
// such a node is treated as a plain container of its children.
std::string node_type(const json::Object& node) {
    const json::Value* type = node.find("type");
    return type != nullptr && type->is_string() ? type->as_string() : std::string();
}

// The pieces of `text` between every occurrence of `separator`, empty ones kept.
std::vector<std::string_view> split_keeping_empty(std::string_view text,
                                                  std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The search resumes behind each match, so matches never overlap: "a\n\n\nb" split at "\n\n"
    // gives "a" and "\nb". The separator must not be empty, or `start` would never advance.
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The rest is added even when empty, so there is always at least one piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

json::Value paragraph_of(std::string_view block) {
    json::Array content;
    const auto lines = split_keeping_empty(block, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The break belongs to the line feed, not to the text, so empty lines get one too: "\nb"
        // becomes a hard break and then "b". An empty block gives an empty content list.
        if (i > 0)
            content.emplace_back(json::Object{{"type", "hardBreak"}});
        if (!lines[i].empty())
            content.emplace_back(json::Object{{"type", "text"}, {"text", lines[i]}});
    }
    return json::Object{{"type", "paragraph"}, {"content", std::move(content)}};
}

} // namespace

std::string adf_to_text(const json::Value& value) {
    switch (value.kind()) {
    case json::Kind::Null:
        return {};
    case json::Kind::String:
        return value.as_string();
    case json::Kind::Object:
        break;
    default:
        return json::write(value);
    }
    // Only objects get past the switch, which as_object relies on.
    const json::Object& node = value.as_object();
    // A member given twice counts with its last value.
    const std::string type = node_type(node);
    if (type == "hardBreak")
        return "\n";
    if (type == "text") {
        const json::Value* text = node.find("text");
        return text != nullptr && text->is_string() ? text->as_string() : std::string();
    }
    const json::Value* content = node.find("content");
    if (content == nullptr || !content->is_array())
        return {};
    std::string out;
    if (type == "doc") {
        for (const auto& child : content->as_array()) {
            std::string block = adf_to_text(child);
            // Skipped before the separator is added, so an empty block between "a" and "b" still
            // leaves one blank line, not two.
            if (block.empty())
                continue;
            if (!out.empty())
                out += "\n\n";
            out += block;
        }
        return out;
    }
    // Children follow one another directly: "a", a hardBreak and "b" give "a\nb".
    for (const auto& child : content->as_array())
        out += adf_to_text(child);
    return out;
}

// Going back through adf_to_text is not always exact: "a\n\n\n\nb" makes an empty middle
// paragraph, which is dropped on the way back, giving "a\n\nb".
json::Value text_to_adf(std::string_view text) {
    json::Array paragraphs;
    if (text.empty()) {
        paragraphs.push_back(paragraph_of({}));
    } else {
        for (std::string_view block : split_keeping_empty(text, "\n\n"))
            paragraphs.push_back(paragraph_of(block));
    }
    return json::Object{{"version", 1}, {"type", "doc"}, {"content", std::move(paragraphs)}};
}

} // namespace tavrel::providers::jira
