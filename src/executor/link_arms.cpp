// The issue link tools: ask the tracker to link two issues, or to remove such a link.
#include <span>
#include <string>
#include <utility>

#include "codec/record.hpp"
#include "executor/arms.hpp"
#include "executor/params.hpp"

namespace tavrel::executor {
namespace {

// Turns the JSON arguments of the two issue link tools into one provider call each and answers
// with a line of text. Both arms read the same record, LinkIssuesParams, whose fields may also
// arrive under the camelCase names of the alias table. A read error or a provider error ends the
// arm early and is handed on; on success the text is built from the arguments, not from the
// provider's answer.
struct LinkIssuesParams {
    std::string source_key;
    std::string target_key;
    std::string link_type;
};

constexpr auto record_of(codec::Tag<LinkIssuesParams>) {
    using P = LinkIssuesParams;
    return codec::record<P>("LinkIssuesParams", codec::field("source_key", &P::source_key),
                            codec::field("target_key", &P::target_key),
                            codec::field("link_type", &P::link_type));
}

// Left is the name a caller may send, right the record's field: issueKey1 lands in source_key,
// issueKey2 in target_key. The right side must match a name given in record_of.
constexpr KeyAlias k_link_aliases[] = {{"sourceIssueKey", "source_key"},
                                       {"issueKey1", "source_key"},
                                       {"targetIssueKey", "target_key"},
                                       {"issueKey2", "target_key"},
                                       {"linkType", "link_type"}};

constexpr std::span<const KeyAlias> aliases_of(codec::Tag<LinkIssuesParams>) {
    return k_link_aliases;
}

// Gives, for example, "Linked A-1 -> A-2 (type: blocks)". The verb becomes a std::string first so
// that the + chain has a string to append to.
std::string confirmation(std::string_view verb, const LinkIssuesParams& p) {
    return std::string(verb) + " " + p.source_key + " -> " + p.target_key +
           " (type: " + p.link_type + ")";
}

} // namespace

ArmResult arm_link_issues(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_prefixed<LinkIssuesParams>("link_issues", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    // Passed without a move, because confirmation reads all three strings again after the call.
    auto linked =
        co_await provider.link_issues(params->source_key, params->target_key, params->link_type);
    if (!linked)
        co_return core::fail(std::move(linked).error());
    co_return ToolOutput::Text{confirmation("Linked", *params)};
}

ArmResult arm_unlink_issues(const JsonArguments& args, const core::Provider& provider) {
    auto params = read_prefixed<LinkIssuesParams>("unlink_issues", args);
    if (!params)
        co_return core::fail(std::move(params).error());
    auto unlinked =
        co_await provider.unlink_issues(params->source_key, params->target_key, params->link_type);
    if (!unlinked)
        co_return core::fail(std::move(unlinked).error());
    co_return ToolOutput::Text{confirmation("Unlinked", *params)};
}

} // namespace tavrel::executor
