// Atlassian documents (the rich text of Jira Cloud) to plain text and back.
#pragma once

#include <string>
#include <string_view>

#include "codec/json.hpp"

namespace tavrel::providers::jira {

// The text of a document, or of any value where one is expected: the blocks of a "doc" joined by
// one blank line (empty ones dropped), a "hardBreak" as a line feed, a "text" node's text, every
// other node its children run together (list items and table cells have no separator). A string
// is itself, null empty, any other non-object value its compact JSON.
[[nodiscard]] std::string adf_to_text(const codec::json::Value& value);

// A minimal document of the text: one paragraph per block between blank lines ("\n\n"), a hard
// break for every other line feed, the lines as text nodes verbatim. Nothing is trimmed, and no
// text node is ever empty (the document format refuses those).
[[nodiscard]] codec::json::Value text_to_adf(std::string_view text);

} // namespace tavrel::providers::jira
