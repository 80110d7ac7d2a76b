// JSON pieces and text lines of single records inside tool outputs.
#include "answer/serializers.hpp"

#include <utility>

namespace tavrel::answer {

namespace json = codec::json;

// Builds the JSON members and text lines that describe single records: issues with their
// relations, users, forests, chat messages and attachment capabilities. Some functions return a
// finished value, while others append one member to an object the caller is filling, so the order
// of calls is the order of members. The composite forms rest on the appending ones, and issues in
// all of them come from `core::issue_to_value`. The functions that append a list write an empty
// array for an empty list, so leaving the member out is up to the caller.
json::Value format_issue_value(const core::Issue& issue) {
    return core::issue_to_value(issue);
}

void format_subtasks(json::Object& out, const std::vector<core::Issue>& subtasks) {
    json::Array array;
    array.reserve(subtasks.size());
    for (const core::Issue& subtask : subtasks)
        array.push_back(format_issue_value(subtask));
    out.append("subtasks", json::Value(std::move(array)));
}

void format_relation_entries(json::Object& out, std::string key,
                             const std::vector<core::IssueRelation>& entries) {
    json::Array array;
    array.reserve(entries.size());
    for (const core::IssueRelation& entry : entries)
        array.push_back(json::Object{{"issue", format_issue_value(entry.issue)},
                                     {"link_type", entry.link_type}});
    out.append(std::move(key), json::Value(std::move(array)));
}

// Members appear in the fixed order of the tests below, whatever the data holds. With no parent
// and five empty lists the result is an empty object, not null.
json::Value format_relations_value(const core::IssueRelations& relations) {
    json::Object object;
    if (relations.parent)
        object.append("parent", format_issue_value(*relations.parent));
    // The emptiness test has to be made here, because `format_subtasks` would append an empty
    // array; the relation lists below are guarded for the same reason.
    if (!relations.subtasks.empty())
        format_subtasks(object, relations.subtasks);
    if (!relations.blocked_by.empty())
        format_relation_entries(object, "blocked_by", relations.blocked_by);
    if (!relations.blocks.empty())
        format_relation_entries(object, "blocks", relations.blocks);
    if (!relations.related_to.empty())
        format_relation_entries(object, "related_to", relations.related_to);
    if (!relations.duplicates.empty())
        format_relation_entries(object, "duplicates", relations.duplicates);
    return object;
}

json::Value format_user_value(const core::User& user) {
    // Maps an absent text to null but keeps a present empty one as an empty text, so the two stay
    // distinct.
    auto text = [](const std::optional<std::string>& value) {
        return value ? json::Value(*value) : json::Value(nullptr);
    };
    return json::Object{{"id", user.id},
                        {"username", user.username},
                        {"name", text(user.name)},
                        {"email", text(user.email)},
                        {"avatar_url", text(user.avatar_url)}};
}

// Walks the forest depth first with its own stack. For roots A (child B) and C: A is added, a
// level for its children is pushed, B is added, that level ends and its array becomes A's
// `children`, then C follows.
void format_forest_node(json::Object& out, std::string key,
                        const std::vector<core::ForestNode>& nodes) {
    // One level per list of siblings being written, deepest last: a node's children are finished
    // before they join it, without a stack frame per level of the forest.
    struct Level {
        // Points into the caller's forest without owning it, so the nodes must stay unchanged
        // during the walk.
        const std::vector<core::ForestNode>* nodes;
        // Index of the next sibling to write; at the top of the loop it equals the number of
        // objects in `array`.
        std::size_t next = 0;
        json::Array array;
    };
    std::vector<Level> levels;
    levels.push_back({&nodes, 0, {}});
    levels.back().array.reserve(nodes.size());
    for (;;) {
        // Taken anew on each pass, since pushing or popping a level can invalidate the reference.
        Level& level = levels.back();
        if (level.next == level.nodes->size()) {
            // Moved out first, because `pop_back` destroys the level that holds it.
            json::Array done = std::move(level.array);
            levels.pop_back();
            // The list just finished was the root list, and this is the only way out of the loop.
            // An empty forest arrives here on the first pass and gets an empty array.
            if (levels.empty()) {
                out.append(std::move(key), json::Value(std::move(done)));
                return;
            }
            // The last object of the parent's array is the node whose children were just written:
            // the parent level has not advanced since it pushed them.
            levels.back().array.back().as_object().append("children", json::Value(std::move(done)));
            continue;
        }
        // Advancing before the children are pushed lets this level go on with the next sibling
        // when they are done.
        const core::ForestNode& node = (*level.nodes)[level.next++];
        json::Object object;
        object.append("row_id", node.row_id);
        // The record keeps an unknown item as an empty text; the wire form leaves it out.
        if (!node.item_id.empty())
            object.append("item_id", node.item_id);
        if (!node.item_type.empty())
            object.append("item_type", node.item_type);
        // The object must join the array before its children's level is pushed, as they are later
        // attached to the array's last element.
        level.array.push_back(json::Value(std::move(object)));
        if (!node.children.empty()) {
            Level children{&node.children, 0, {}};
            children.array.reserve(node.children.size());
            levels.push_back(std::move(children));
        }
    }
}

std::string format_chat_message_line(const core::ChatMessage& message) {
    // Carriage returns first, so "\r\n" becomes the four characters \r\n and the line stays one.
    std::string text;
    // Room for a text without line breaks; each escaped break adds one byte more.
    text.reserve(message.text.size());
    for (char c : message.text) {
        if (c == '\r')
            text += "\\r";
        else if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    std::string line = "- [" + message.timestamp + "] " + message.author_name + " (" +
                       message.author_id + ") in `" + message.chat_id + "`: " + text;
    if (message.thread_id)
        line += " thread=`" + *message.thread_id + "`";
    if (!message.attachments.empty())
        line += " attachments=" + std::to_string(message.attachments.size());
    return line;
}

void value_map_field_capabilities(json::Object& out, std::string key,
                                  const core::ContextCapabilities& capabilities) {
    json::Object object{{"upload", capabilities.upload},
                        {"download", capabilities.download},
                        {"delete", capabilities.delete_},
                        {"list", capabilities.list}};
    // A limit that is present but 0 is written as 0; only an absent one drops the member.
    if (capabilities.max_file_size)
        object.append("max_file_size", *capabilities.max_file_size);
    if (!capabilities.allowed_types.empty()) {
        json::Array types(capabilities.allowed_types.begin(), capabilities.allowed_types.end());
        object.append("allowed_types", json::Value(std::move(types)));
    }
    out.append(std::move(key), json::Value(std::move(object)));
}

// All four members are written even when a place supports nothing, so a reader finds its flags as
// false and not missing.
json::Value asset_capabilities_value(const core::AssetCapabilities& capabilities) {
    json::Object object;
    value_map_field_capabilities(object, "issue", capabilities.issue);
    value_map_field_capabilities(object, "issue_comment", capabilities.issue_comment);
    value_map_field_capabilities(object, "merge_request", capabilities.merge_request);
    value_map_field_capabilities(object, "mr_comment", capabilities.mr_comment);
    return object;
}

// Gives the same entries as `format_relation_entries`, since `format_issue_value` only forwards to
// `issue_to_value`; a change to the entry form belongs in both.
void value_map_field_links(json::Object& out, std::string key,
                           const std::vector<core::IssueRelation>& links) {
    json::Array array;
    array.reserve(links.size());
    for (const core::IssueRelation& link : links)
        array.push_back(json::Object{{"issue", core::issue_to_value(link.issue)},
                                     {"link_type", link.link_type}});
    out.append(std::move(key), json::Value(std::move(array)));
}

} // namespace tavrel::answer
