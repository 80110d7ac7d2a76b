// Paging facts from reply headers.
#include "providers/frame/paging.hpp"

#include <algorithm>
#include <string>

#include "codec/ascii.hpp"

namespace tavrel::providers::frame {

namespace {

// Decimal digits and nothing else, within 32 bits.
std::optional<std::uint32_t> count_of(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t count = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
        if (count > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(count);
}

} // namespace

std::optional<std::string_view> readable_header(const http::Response& response,
                                                std::string_view name) {
    auto value = response.header(name);
    if (!value)
        return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E))
            return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> header_count(const http::Response& response, std::string_view name) {
    auto value = readable_header(response, name);
    if (!value)
        return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    return count_of(digits);
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// RFC 7230's tchar: the bytes a parameter's name or bare value is made of.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A Link header read as its grammar has it: `<target>` then `; name = value` parameters, where a
// value is a token or a quoted string, links separated by commas. Quoting is honoured everywhere,
// so a ';', ',' or "rel=" inside a quoted value is only text.
class LinkReader {
  public:
    explicit LinkReader(std::string_view text) : text_(text) {}

    // The target of the first link whose first "rel" parameter lists `relation`.
    std::optional<std::string_view> target_of(std::string_view relation) {
        while (true) {
            skip_blanks_and_commas();
            if (at_ == text_.size())
                return std::nullopt;
            auto target = read_target();
            if (!target) {
                skip_past_link();
                continue;
            }
            auto rel = read_relations();
            if (!rel) {
                skip_past_link();
                continue;
            }
            if (lists(*rel, relation))
                return target;
        }
    }

  private:
    void skip_blanks() {
        while (at_ < text_.size() && is_blank(text_[at_]))
            ++at_;
    }

    void skip_blanks_and_commas() {
        while (at_ < text_.size() && (is_blank(text_[at_]) || text_[at_] == ','))
            ++at_;
    }

    std::optional<std::string_view> read_target() {
        if (text_[at_] != '<')
            return std::nullopt;
        const std::size_t close = text_.find('>', at_ + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view target = text_.substr(at_ + 1, close - at_ - 1);
        at_ = close + 1;
        return target;
    }

    // Reads this link's parameters up to the comma that ends it; the value of its first "rel"
    // (later ones are to be ignored), or nothing when the parameters do not read.
    std::optional<std::string> read_relations() {
        std::optional<std::string> rel;
        while (true) {
            skip_blanks();
            if (at_ == text_.size() || text_[at_] == ',')
                return rel ? rel : std::optional<std::string>(std::string());
            if (text_[at_] != ';')
                return std::nullopt;
            ++at_;
            skip_blanks();
            const std::size_t name_start = at_;
            while (at_ < text_.size() && is_token_char(text_[at_]))
                ++at_;
            if (at_ == name_start)
                return std::nullopt;
            const std::string name =
                codec::ascii::to_lower(text_.substr(name_start, at_ - name_start));
            skip_blanks();
            std::string value;
            if (at_ < text_.size() && text_[at_] == '=') {
                ++at_;
                skip_blanks();
                auto read = read_value();
                if (!read)
                    return std::nullopt;
                value = std::move(*read);
            }
            if (name == "rel" && !rel)
                rel = std::move(value);
        }
    }

    std::optional<std::string> read_value() {
        if (at_ < text_.size() && text_[at_] == '"') {
            std::string value;
            for (++at_; at_ < text_.size(); ++at_) {
                const char c = text_[at_];
                if (c == '"') {
                    ++at_;
                    return value;
                }
                if (c == '\\' && at_ + 1 < text_.size())
                    ++at_;
                value += text_[at_];
            }
            return std::nullopt; // the quote never closes
        }
        const std::size_t start = at_;
        while (at_ < text_.size() && is_token_char(text_[at_]))
            ++at_;
        if (at_ == start)
            return std::nullopt;
        return std::string(text_.substr(start, at_ - start));
    }

    // After a link that does not read: on to the next comma outside a quoted string or a target.
    void skip_past_link() {
        bool quoted = false;
        bool in_target = false;
        for (; at_ < text_.size(); ++at_) {
            const char c = text_[at_];
            if (quoted) {
                if (c == '\\')
                    ++at_;
                else if (c == '"')
                    quoted = false;
            } else if (in_target) {
                in_target = c != '>';
            } else if (c == '"') {
                quoted = true;
            } else if (c == '<') {
                in_target = true;
            } else if (c == ',') {
                return;
            }
        }
    }

    // A relation list ("next last") is separated by blanks; relation types are case-insensitive.
    static bool lists(std::string_view relations, std::string_view relation) {
        std::size_t at = 0;
        while (at < relations.size()) {
            while (at < relations.size() && is_blank(relations[at]))
                ++at;
            std::size_t stop = at;
            while (stop < relations.size() && !is_blank(relations[stop]))
                ++stop;
            if (stop > at && codec::ascii::to_lower(relations.substr(at, stop - at)) == relation)
                return true;
            at = stop;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::string_view> next_page_link(const http::Response& response) {
    auto links = readable_header(response, "Link");
    if (!links)
        return std::nullopt;
    return LinkReader(*links).target_of("next");
}

bool links_to_next_page(const http::Response& response) {
    return next_page_link(response).has_value();
}

std::optional<std::uint32_t> next_link_page_number(const http::Response& response) {
    auto url = next_page_link(response);
    if (!url)
        return std::nullopt;
    std::string_view query = url->substr(std::min(url->find('?'), url->size()));
    while (!query.empty()) {
        query.remove_prefix(1); // the '?' or '&' before each parameter
        const std::string_view param = query.substr(0, query.find('&'));
        query.remove_prefix(param.size());
        if (param.starts_with("page="))
            return count_of(param.substr(5));
    }
    return std::nullopt;
}

} // namespace tavrel::providers::frame
