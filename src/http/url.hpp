// URLs: their origin, how logs and messages may show them, and whether one is fit to carry a
// credential.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::http {

// Where a URL's requests go: every decision about credentials (may a token be sent, does a
// redirect leave the origin) compares these, from this one parser.
struct Origin {
    // Lower case: "https".
    std::string scheme;
    // Lower case; an IPv6 address keeps its brackets ("[::1]").
    std::string host;
    // As given, else the scheme's default (80 for http, 443 for https); 0 for other schemes
    // without one.
    std::uint16_t port = 0;

    friend bool operator==(const Origin&, const Origin&) = default;
};

// "https://api.github.com", "http://127.0.0.1:8080": the port only when it is not the scheme's
// own.
[[nodiscard]] std::string origin_text(const Origin& origin);

// The origin of an absolute URL (RFC 3986) with a host, its host as canonical_host spells it:
// the one reading of where a URL's requests go, which the credential gate weighs and the transfer
// is handed (whatever spelling the URL used), so that the two never part. None for anything else,
// such as "127.0.0.1:4876" (no scheme), a relative reference, a text that does not parse, or a
// host canonical_host cannot read ("http://127.1./").
[[nodiscard]] std::optional<Origin> origin_of(std::string_view url);

// The host as the URL writes it (lower case, escapes kept) when it parses as an absolute URL
// with a host, whether or not origin_of can read that host: what a refusal names.
[[nodiscard]] std::optional<std::string> written_host(std::string_view url);

// True for "localhost", 127.0.0.0/8 written as a dotted quad, and "[::1]": nothing sent there
// crosses the network.
[[nodiscard]] bool is_loopback_host(std::string_view host);

// The one spelling of a host (as origin_of gives it, or as a person writes it) that every list of
// hosts is compared in, so that no other spelling of the host the transfer connects to reads as a
// second host: lower case, without a trailing dot, percent escapes decoded, letters beyond ASCII
// mapped as the URL standard maps them (UTS #46: "BÜCHER.example" is "xn--bcher-kva.example", a
// full-width "ＡＰＩ" is "api"), an address written in any of the numeric IPv4 forms
// (2130706433, 0x7f.1, 0177.0.0.1, 127.1) as its dotted quad. An IPv6 address keeps its brackets.
// It is read as a resolver reads the host the transfer looks up: a numeric part needs a digit
// after "0x", and a numeric last label followed by a dot is a name to look up, not an address.
// Its own spelling reads as itself. None for a text that names no host: empty, an empty label,
// bytes that are not UTF-8, letters the mapping refuses, an ASCII byte no host name holds once
// decoded ("%", "[", ":", "*"), a numeric last label that is no address ("127.0x", "127.1.",
// "1.%2e").
[[nodiscard]] std::optional<std::string> canonical_host(std::string_view host);

// The text with every percent-escape of two hex digits ("%41") as the byte it stands for; a "%"
// that begins no such escape stays as it is.
[[nodiscard]] std::string percent_decoded(std::string_view text);

// The URL without what can carry a secret: the query and the fragment are cut off, and the
// user information (everything up to the last "@" of the authority) is dropped.
// "https://u:p@host/x?token=1" shows as "https://host/x"; a text without "://" keeps all of its
// text before the first "?" or "#". User information with a backslash, which readers of URLs
// part on (which host it names), is kept as written but for its password, so that the host shown
// is the one written: "https://evil.example\@api.github.com" shows as it is.
[[nodiscard]] std::string redact_url(std::string_view url);

// Where a request went, as an error names it: the URL's origin (origin_text), or the URL as logs
// show it (redact_url) when it has none.
[[nodiscard]] std::string shown_origin(std::string_view url);

// "the URL in github.base_url cannot be read (http://198.51.100.7/{x})": the URL as logs show
// it (redact_url), and the setting that holds it when `key` is given ("the URL {url} cannot be
// read" without).
[[nodiscard]] std::string unreadable_url_text(std::string_view url, std::string_view key = {});

// unreadable_url_text followed by ", so no credential is sent to it": why a URL whose origin
// cannot be read (origin_of) gets no credential. Every path that sends one asks this first, so
// that such a URL is never taken for plain http or for a host it is not.
[[nodiscard]] std::string unreadable_url_refusal(std::string_view url, std::string_view key = {});

// True when a token may travel to this URL: over https, or over any scheme to a loopback host
// (localhost, 127.0.0.0/8, [::1]), where nothing crosses the network. Scheme and host are
// compared without case. The credential gate's check (CredentialGate::check) applies it to
// every request that carries a credential; callers ask the gate, not this.
[[nodiscard]] bool may_carry_credentials(std::string_view url);

// The reference resolved against the absolute base URL by the standard rules of URL resolution,
// serialised; none when the base or the reference cannot be read as such.
[[nodiscard]] std::optional<std::string> resolve_url(std::string_view base,
                                                     std::string_view reference);

// True when both are absolute http or https URLs of one origin: the same scheme and host
// (compared without case) and the same port, an absent port standing for the scheme's own.
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

} // namespace tavrel::http
