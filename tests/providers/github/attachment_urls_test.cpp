// Which links are GitHub attachments, and the records a listing gathers from several texts.
#include <gtest/gtest.h>

#include "providers/github/attachment_urls.hpp"

namespace tavrel::providers::github {
namespace attachment_urls_test {
namespace {

TEST(GitHubUrlOrigin, SchemeAndHostLowerCased) {
    struct Case {
        std::string url;
        UrlOrigin origin;
    };
    const Case cases[] = {
        {"https://GitHub.COM/Owner/Repo", {"https", "github.com"}},
        {"HTTP://Example.com", {"http", "example.com"}},
        {"https://user:pw@host:8080/x", {"https", "user:pw@host:8080"}},
        {"https://host?q=1/x", {"https", "host?q=1"}},
        {"https://host#frag", {"https", "host#frag"}},
        {"://host/x", {"", "host"}},
        {"relative/path.png", {"", ""}},
        {"", {"", ""}},
        {"https://HÖST.example/x", {"https", "hÖst.example"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

TEST(GitHubAttachmentUrl, RecognitionRule) {
    const std::string web = "https://github.com";
    const std::string api = "https://api.github.com";
    struct Case {
        std::string root;
        std::string link;
        bool attachment;
    };
    // Scheme and host match in either letter case, but the path is case-sensitive:
    // "User-Attachments" fails. A port is part of the host, so ":443" prevents a match. On the
    // root's own host "/assets/" may stand deeper in the path, while under the API root a
    // github.com link needs "/user-attachments/" at the start of its path. A link without a scheme
    // is refused.
    const Case cases[] = {
        {web, "https://github.com/user-attachments/assets/abc-123", true},
        {web, "https://github.com/user-attachments/files/17/log.txt", true},
        {web, "HTTPS://GITHUB.COM/user-attachments/assets/abc", true},
        {api, "https://github.com/User-Attachments/assets/abc", false},
        {api, "https://github.com/user-attachments/other/abc", false},
        {api, "https://github.com/o/r/user-attachments/assets/abc", false},
        {web, "https://github.com/o/r/user-attachments/assets/abc", true},
        {web, "https://github.com:443/user-attachments/assets/abc", false},
        {web, "https://user-images.githubusercontent.com/1/a.png", true},
        {web, "https://githubusercontent.com/x", true},
        {web, "https://evilgithubusercontent.com/x", true},
        {web, "http://objects.githubusercontent.com", true},
        {web, "https://objects.githubusercontent.com:443/x", false},
        {web, "https://github.com/o/r/assets/1/x.png", true},
        {api, "https://github.com/o/r/assets/1/x.png", false},
        {api, "https://api.github.com/repos/o/r/assets/1", true},
        {web, "https://api.github.com/repos/o/r/assets/1", false},
        // The root's scheme is not compared.
        {api, "http://api.github.com/repos/o/r/assets/1", true},
        {web, "https://github.com", false},
        {web, "https://example.com/assets/a.png", false},
        {web, "://github.com/user-attachments/assets/a", false},
        {web, "github.com/user-attachments/assets/a", false},
        {web, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_github_attachment_url(c.root, c.link), c.attachment)
            << c.root << " " << c.link;
}

TEST(GitHubAttachmentCollector, EachUrlOnceAtItsFirstPlace) {
    // One collector goes through all three calls, since the list of records and the set of URLs
    // already met must carry over from text to text.
    AttachmentCollector collector{"https://api.github.com", {}};
    // Two of these three links are kept. The example.com link is dropped, and the last has no link
    // text, so its filename comes from the end of its URL, "trace.log".
    github_attachments_from_body(collector,
                                 "![shot](https://github.com/user-attachments/assets/a1) and "
                                 "[out](https://example.com/x) and "
                                 "[](https://user-images.githubusercontent.com/7/trace.log)");
    // The repeated a1 adds nothing and does not rename the first record, which stays "shot". A1
    // differs in letter case only, yet counts as a new URL because whole URLs are compared
    // exactly.
    github_attachments_from_body(
        collector, "again ![again](https://github.com/user-attachments/assets/a1) and "
                   "[case](https://github.com/user-attachments/assets/A1)");
    github_attachments_from_body(collector, "nothing from [GitHub](https://example.org/y)");

    // Two records come from the first text, one from the second and none from the third. The
    // assertion ends the test on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(collector.links.found.size(), 3u);
    EXPECT_EQ(collector.links.found[0].id, "https://github.com/user-attachments/assets/a1");
    EXPECT_EQ(collector.links.found[0].filename, "shot");
    EXPECT_EQ(collector.links.found[0].url, "https://github.com/user-attachments/assets/a1");
    // The link text supplies neither a size nor a MIME type, so both stay unset rather than
    // becoming 0 or "".
    EXPECT_EQ(collector.links.found[0].size, std::nullopt);
    EXPECT_EQ(collector.links.found[0].mime_type, std::nullopt);
    EXPECT_EQ(collector.links.found[1].filename, "trace.log");
    EXPECT_EQ(collector.links.found[2].id, "https://github.com/user-attachments/assets/A1");
    // The set grows only with kept links, so its size equals the number of records; the rejected
    // example.com URL leaves no entry.
    EXPECT_EQ(collector.links.seen.size(), 3u);
    EXPECT_FALSE(collector.links.seen.contains("https://example.com/x"));
}

} // namespace
} // namespace attachment_urls_test
} // namespace tavrel::providers::github
