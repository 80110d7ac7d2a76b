// Finding the links, images and image tags in issue and comment texts, and naming the file
// behind an address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core {

struct AttachmentLink {
    // The label or alternative text, or the address's file name when that text is empty or is
    // itself an address. Never empty.
    std::string filename;
    // As written, after the clean-up of the pass that found it. Never empty.
    std::string url;
    bool is_image = false;

    friend bool operator==(const AttachmentLink&, const AttachmentLink&) = default;
};

// Every markdown link and image (in the order of their opening brackets), then every HTML image
// tag (in text order), each address once. Whether a link is an attachment is the caller's call.
[[nodiscard]] std::vector<AttachmentLink> extract_attachment_links(std::string_view text);

// The last non-empty path piece of an address, query and fragment ignored, nothing decoded;
// "attachment" when there is none.
[[nodiscard]] std::string filename_from_url(std::string_view url);

} // namespace tavrel::core
