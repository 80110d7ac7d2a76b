// How the GitLab client writes a merge request's draft state: as a marker in its title.
#pragma once

#include <string>

namespace tavrel::providers::gitlab {

// The title a new draft is opened with: "Draft: " before it, unless it already starts with
// "Draft:" (exactly so; a space after the colon is not needed).
[[nodiscard]] std::string draft_title(std::string title);

// The title of an update that sets the draft state: the marker added ("Draft: ") when it is
// wanted and none of GitLab's markers ("Draft:", "[Draft]", "(Draft)", any case) leads the
// title, every leading marker taken away when it is not.
[[nodiscard]] std::string title_with_draft(std::string title, bool draft);

} // namespace tavrel::providers::gitlab
