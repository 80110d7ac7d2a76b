// The grammar's builders, the parser from words to matches, the help screens and usage errors.
#include "cli/grammar.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "codec/similar.hpp"
#include "codec/utf8.hpp"

namespace tavrel::cli {

// ---------------------------------------------------------------------------------------------
// Definitions

Arg::Arg(std::string id, ArgKind kind) : m_id(std::move(id)), m_kind(kind) {
    // The long name comes from the id with '_' turned into '-', so the id `dry_run` is typed
    // `--dry-run`. A positional keeps an empty long name, which keeps it out of the option
    // lookups.
    if (kind != ArgKind::Positional) {
        m_long = m_id;
        std::replace(m_long.begin(), m_long.end(), '_', '-');
    }
    // The placeholder shown in help is the id in ASCII capitals with its underscores kept:
    // `base_url` becomes `<BASE_URL>`. Calling value_name later replaces it.
    m_value_name = m_id;
    for (char& c : m_value_name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // Words that are not options bind to the positionals, which are required unless told not.
    m_required = kind == ArgKind::Positional;
}

Arg Arg::flag(std::string id) {
    return Arg(std::move(id), ArgKind::Flag);
}
Arg Arg::option(std::string id) {
    return Arg(std::move(id), ArgKind::Option);
}
Arg Arg::positional(std::string id) {
    return Arg(std::move(id), ArgKind::Positional);
}

// The setters return the argument itself so that calls chain. They are callable on a named object
// only, so a chain cannot start on a temporary and leave a reference to something already
// destroyed.
Arg& Arg::long_name(std::string value) & {
    m_long = std::move(value);
    return *this;
}
Arg& Arg::short_name(char value) & {
    m_short = value;
    return *this;
}
Arg& Arg::value_name(std::string value) & {
    m_value_name = std::move(value);
    return *this;
}
// The text is stored unchecked: finish_level copies it into the matches without passing it through
// record. A default for a numeric argument must therefore be a valid number itself, or the numeric
// getters abort when they read it.
Arg& Arg::default_value(std::string value) & {
    m_default = std::move(value);
    return *this;
}
// Values are compared exactly, case included, and after splitting when a delimiter is set.
Arg& Arg::possible_values(std::vector<PossibleValue> value) & {
    m_possible_values = std::move(value);
    return *this;
}
Arg& Arg::required(bool value) & {
    m_required = value;
    return *this;
}
// With ',' set, `a,b` is recorded as the two values `a` and `b`, each checked separately. The
// default '\0' means the word is taken whole.
Arg& Arg::value_delimiter(char value) & {
    m_delimiter = value;
    return *this;
}
// Declaring the conflict on one of the two arguments is enough, since finish_level looks at both
// sides. The id must belong to the same command.
Arg& Arg::conflicts_with(std::string id) & {
    m_conflicts.push_back(std::move(id));
    return *this;
}
// The other argument is demanded only when this one was given on the command line; a value that
// comes from a default does not trigger it.
Arg& Arg::requires_arg(std::string id) & {
    m_requires.push_back(std::move(id));
    return *this;
}
Arg& Arg::help(std::string value) & {
    m_help = std::move(value);
    return *this;
}
Arg& Arg::long_help(std::string value) & {
    m_long_help = std::move(value);
    return *this;
}
Arg& Arg::value_type(ValueType type) & {
    m_value_type = type;
    return *this;
}
// Both bounds are inclusive. The parser applies them to U32 and U64 arguments only, after the
// check against the type's own limits.
Arg& Arg::value_range(std::uint64_t least, std::uint64_t most) & {
    m_value_range = std::pair(least, most);
    return *this;
}

Arg& Arg::value_u32() & {
    return value_type(ValueType::U32);
}
Arg& Arg::value_u64() & {
    return value_type(ValueType::U64);
}
Arg& Arg::value_path() & {
    return value_type(ValueType::Path);
}
// An option may then be given several times, its values adding up in order. A positional takes all
// the remaining positional words, so one defined after it would never be filled.
Arg& Arg::repeatable() & {
    m_repeatable = true;
    return *this;
}
// Lets a value such as `-5` follow as a separate word; without this a word that starts with '-' is
// read as an option.
Arg& Arg::allow_hyphen_values() & {
    m_allow_hyphen_values = true;
    return *this;
}
// The argument is then recognized after any deeper subcommand too, and its value is copied into
// the matches of the deeper commands when parsing ends.
Arg& Arg::global() & {
    m_global = true;
    return *this;
}
// Only leaves the argument out of help, usage lines and tips; the parser still accepts it.
Arg& Arg::hidden() & {
    m_hidden = true;
    return *this;
}
// Keeps the value out of the error messages for this argument, which then name the argument alone.
Arg& Arg::sensitive() & {
    m_sensitive = true;
    return *this;
}

Command::Command(std::string name) : m_name(std::move(name)) {}

Command& Command::about(std::string value) & {
    m_about = std::move(value);
    return *this;
}
Command& Command::long_about(std::string value) & {
    m_long_about = std::move(value);
    return *this;
}
// Only the root's version is read by the parser: when it is empty, `--version` and `-V` are
// unknown options.
Command& Command::version(std::string value) & {
    m_version = std::move(value);
    return *this;
}
Command& Command::author(std::string value) & {
    m_author = std::move(value);
    return *this;
}
// The order of the calls matters: positionals are filled in the order they were added, and help
// and usage list arguments in that order as well.
Command& Command::arg(Arg value) & {
    m_args.push_back(std::move(value));
    return *this;
}
// The subcommand is stored by value, so pointers returned by find_subcommand stay valid only until
// another one is added. Build the whole tree before parsing with it.
Command& Command::subcommand(Command value) & {
    m_subcommands.push_back(std::move(value));
    return *this;
}
Command& Command::subcommand_required() & {
    m_subcommand_required = true;
    return *this;
}

// Looks at this command's own arguments only, so a global one of a parent is not found here.
// Returns nullptr when there is none.
const Arg* Command::find_arg(std::string_view id) const {
    for (const Arg& arg : m_args)
        if (arg.get_id() == id)
            return &arg;
    return nullptr;
}

const Command* Command::find_subcommand(std::string_view name) const {
    for (const Command& sub : m_subcommands)
        if (sub.get_name() == name)
            return &sub;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Matches

struct Matches::Subcommand {
    // A copy of the command's name, so the matches can outlive the command tree they were parsed
    // with.
    std::string name;
    Matches matches;
};

// These members are defined here because Subcommand is complete only in this file, and destroying
// the pointer to it needs the complete type.
Matches::Matches() = default;
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;
Matches::~Matches() = default;
// A deep copy: copying the Subcommand copies the Matches inside it, which comes back here for the
// next level until one has no subcommand.
Matches::Matches(const Matches& other) : m_values(other.m_values) {
    if (other.m_subcommand)
        m_subcommand = std::make_unique<Subcommand>(*other.m_subcommand);
}
Matches& Matches::operator=(const Matches& other) {
    // The copy is made in full before the old content is dropped. A failed allocation thus leaves
    // this object unchanged, and assigning from one's own nested subcommand matches works, though
    // the assignment destroys them.
    if (this != &other) {
        Matches copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

// These texts serve twice: as wording for the access error and as the keys that lookup compares.
// Changing one here means changing the string the matching getter passes.
std::string_view type_name(ArgKind kind, ValueType type) {
    if (kind == ArgKind::Flag)
        return "a flag";
    switch (type) {
    case ValueType::Text:
        return "text";
    case ValueType::U32:
        return "an unsigned 32-bit integer";
    case ValueType::U64:
        return "an unsigned 64-bit integer";
    case ValueType::Path:
        return "a path";
    }
    return "text";
}

// Reached when the program reads an argument in a way its definition does not allow, which is no
// user mistake, so it aborts instead of returning an error. The lengths are passed along because a
// string_view need not end in a null character.
[[noreturn]] void access_fault(std::string_view id, std::string_view detail) {
    std::fprintf(stderr, "Mismatch between definition and access of `%.*s`. %.*s\n",
                 static_cast<int>(id.size()), id.data(), static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// Decimal digits with at most one leading '+'; leading zeros are decimal.
enum class IntError { Empty, Digit, Range };
// `out` is written only on success. A lone `+` is a Digit error, while a text that was empty from
// the start is Empty, so the two get different messages.
std::optional<IntError> parse_unsigned(std::string_view text, std::uint64_t max,
                                       std::uint64_t& out) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    else if (text.empty())
        return IntError::Empty;
    if (text.empty())
        return IntError::Digit;
    std::uint64_t value = 0;
    // Overflow is only noted and the loop goes on, so that a bad character later in the text still
    // wins: a long run of digits ending in `x` is reported as not a number, not as out of range.
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return IntError::Digit;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests whether value * 10 + digit would pass `max` without computing it, as that could
        // wrap. With max 4294967295 and value 429496729, digit 5 gives the bound 429496729 and
        // fits; digit 6 gives 429496728 and overflows.
        if (value > (max - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    if (overflow)
        return IntError::Range;
    out = value;
    return std::nullopt;
}

constexpr std::uint64_t k_u32_max = 4294967295ULL;
constexpr std::uint64_t k_u64_max = 18446744073709551615ULL;

// The 32-bit readers take a signed number and then check its range, so a negative number, or one
// past any integer type, is out of range ("-1 is not in 0..=4294967295") rather than no number.
// `shown` is the number as the range error names it: its sign when negative, no '+', no leading
// zeros.
std::optional<IntError> parse_integer32(std::string_view text, std::uint64_t& out,
                                        std::string& shown) {
    if (text.empty())
        return IntError::Empty;
    // The sign is taken off here and the digits are read as an unsigned number. A second sign is
    // no number: `-+1` is refused by the check below, `+-1` by the digit loop.
    const bool negative = text.front() == '-';
    if (negative || text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return IntError::Digit;
    std::uint64_t value = 0;
    // Empty cannot come back here, since the text was checked above. A Digit error is passed on, a
    // Range error goes on to build `shown`, and a success ends here unless the number is negative.
    // `-0` is accepted as 0.
    if (const auto error = parse_unsigned(text, k_u32_max, value)) {
        if (*error != IntError::Range)
            return error;
    } else if (!negative || value == 0) {
        out = value;
        return std::nullopt;
    }
    // Some digit other than 0 exists on this path, because the value is either nonzero or too
    // large, so the search cannot fail. `-007` is shown as `-7`.
    const std::size_t first = text.find_first_not_of('0');
    shown = std::string(negative ? "-" : "") + std::string(text.substr(first));
    return IntError::Range;
}

} // namespace

// Finds the value by id and checks that the getter fits the definition. An id the command never
// defined aborts, while an argument that was merely not given returns normally with no values,
// because the parser enters every defined argument in advance.
const Matches::Value& Matches::lookup(std::string_view id, std::string_view wanted) const {
    for (const Value& value : m_values) {
        if (value.id != id)
            continue;
        const std::string_view actual = type_name(value.kind, value.type);
        if (actual != wanted &&
            !(wanted == "text" && value.kind != ArgKind::Flag && value.type == ValueType::Text)) {
            std::string detail = "Read as ";
            detail += wanted;
            detail += ", defined as ";
            detail += actual;
            detail += '.';
            access_fault(id, detail);
        }
        return value;
    }
    access_fault(id, "No argument with this id is defined for the command.");
}

// The parser's own lookup: it has no type check and returns nullptr for an unknown id. The pointer
// is good only until another value is added.
Matches::Value* Matches::find(std::string_view id) {
    for (Value& value : m_values)
        if (value.id == id)
            return &value;
    return nullptr;
}

bool Matches::get_flag(std::string_view id) const {
    return lookup(id, "a flag").occurrences > 0;
}

// Returns the first value only; read a repeatable or delimited argument with get_many. Nothing is
// returned when the argument was neither given nor has a default.
std::optional<std::string> Matches::get_string(std::string_view id) const {
    const Value& value = lookup(id, "text");
    if (value.values.empty())
        return std::nullopt;
    return value.values.front();
}

std::optional<std::string> Matches::get_path(std::string_view id) const {
    const Value& value = lookup(id, "a path");
    if (value.values.empty())
        return std::nullopt;
    return value.values.front();
}

std::optional<std::uint32_t> Matches::get_u32(std::string_view id) const {
    const Value& value = lookup(id, "an unsigned 32-bit integer");
    if (value.values.empty())
        return std::nullopt;
    // Values are kept as text and parsed again here. What came from the command line was already
    // checked by record, so a failure at this point means the definition's default is no valid
    // number.
    std::uint64_t out = 0;
    std::string shown;
    if (parse_integer32(value.values.front(), out, shown))
        access_fault(id, "Its value is not an unsigned 32-bit integer.");
    // The cast loses nothing, since parse_integer32 refuses whatever is above the 32-bit maximum.
    return static_cast<std::uint32_t>(out);
}

std::optional<std::uint64_t> Matches::get_u64(std::string_view id) const {
    const Value& value = lookup(id, "an unsigned 64-bit integer");
    if (value.values.empty())
        return std::nullopt;
    std::uint64_t out = 0;
    if (parse_unsigned(value.values.front(), k_u64_max, out))
        access_fault(id, "Its value is not an unsigned 64-bit integer.");
    return out;
}

// Paths are let through first because lookup accepts a single type per call. Flags and numeric
// arguments fall through to it and abort. An argument without values gives an empty list.
std::vector<std::string> Matches::get_many(std::string_view id) const {
    for (const Value& value : m_values)
        if (value.id == id && value.kind != ArgKind::Flag && value.type == ValueType::Path)
            return value.values;
    return lookup(id, "text").values;
}

// True for a default as well, since finish_level sets a source for it. Use value_source to tell a
// word the user typed from a default.
bool Matches::contains(std::string_view id) const {
    for (const Value& value : m_values)
        if (value.id == id)
            return value.source.has_value();
    access_fault(id, "No argument with this id is defined for the command.");
}

std::optional<ValueSource> Matches::value_source(std::string_view id) const {
    for (const Value& value : m_values)
        if (value.id == id)
            return value.source;
    access_fault(id, "No argument with this id is defined for the command.");
}

// The view points into this object, so it must not outlive it or a later set_subcommand.
std::optional<std::string_view> Matches::subcommand_name() const {
    if (!m_subcommand)
        return std::nullopt;
    return std::string_view(m_subcommand->name);
}

// This object keeps ownership of what the pointer refers to; nullptr means no subcommand was
// given.
const Matches* Matches::subcommand_matches() const {
    return m_subcommand ? &m_subcommand->matches : nullptr;
}

std::optional<std::pair<std::string_view, const Matches*>> Matches::subcommand() const {
    if (!m_subcommand)
        return std::nullopt;
    return std::pair<std::string_view, const Matches*>(m_subcommand->name, &m_subcommand->matches);
}

// Replaces a subcommand set before. The parser calls this from the deepest level upwards, so
// `matches` already holds its own subcommand.
void Matches::set_subcommand(std::string name, Matches matches) {
    m_subcommand = std::make_unique<Subcommand>(Subcommand{std::move(name), std::move(matches)});
}

// ---------------------------------------------------------------------------------------------
// Usage and help

namespace {

// Shared by the `help` row of the command list and by the screen of `help help`, so the two say
// the same.
constexpr std::string_view k_help_about =
    "Print this message or the help of the given subcommand(s)";

// The commands from the root down to the one a screen or an error is about.
using Chain = std::vector<const Command*>;

// The last command of the chain is skipped, because callers list its own arguments themselves and
// a global one would otherwise appear twice. The pointers refer to the command tree.
std::vector<const Arg*> inherited_globals(const Chain& chain) {
    std::vector<const Arg*> out;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        for (const Arg& arg : chain[i]->get_args())
            if (arg.is_global())
                out.push_back(&arg);
    return out;
}

// `--long <VALUE>`, `-s`, `<NAME>`: how usage lines and errors name an argument.
std::string display_name(const Arg& arg) {
    if (arg.is_positional())
        return "<" + arg.get_value_name() + ">" + (arg.is_repeatable() ? "..." : "");
    std::string out =
        arg.get_long().empty() ? std::string("-") + arg.get_short() : "--" + arg.get_long();
    if (arg.takes_value())
        out += " <" + arg.get_value_name() + ">";
    return out;
}

// Builds the line in a fixed order: `[OPTIONS]` for whatever may be left out, then required
// options by name, positionals, and the subcommand slot. An optional `--dry-run`, a required
// `--title` and a repeatable required `path` on `add` give `add [OPTIONS] --title <TITLE>
// <PATH>...`.
std::string usage_body(const Command& command, std::string_view prefix, bool inherited_options) {
    std::string out(prefix);
    out += command.get_name();
    // `[OPTIONS]` also appears when the only options come from a parent's globals. The built-in
    // `--help` does not count, so a command without options of its own shows none.
    bool optional_options = inherited_options;
    for (const Arg& arg : command.get_args())
        if (!arg.is_positional() && !arg.is_hidden() && !arg.is_required())
            optional_options = true;
    if (optional_options)
        out += " [OPTIONS]";
    for (const Arg& arg : command.get_args())
        if (!arg.is_positional() && !arg.is_hidden() && arg.is_required())
            out += " " + display_name(arg);
    for (const Arg& arg : command.get_args()) {
        if (!arg.is_positional() || arg.is_hidden())
            continue;
        const std::string dots = arg.is_repeatable() ? "..." : "";
        if (arg.is_required())
            out += " <" + arg.get_value_name() + ">" + dots;
        else
            out += " [" + arg.get_value_name() + "]" + dots;
    }
    if (!command.get_subcommands().empty())
        out += command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
    return out;
}

// The names of the parents, each followed by a space: for root `app`, then `config` and `set`,
// this is `app config `. It is empty when the chain holds the root alone.
std::string chain_prefix(const Chain& chain) {
    std::string out;
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        out += chain[i]->get_name() + " ";
    return out;
}

std::string chain_usage(const Chain& chain) {
    return "Usage: " +
           usage_body(*chain.back(), chain_prefix(chain), !inherited_globals(chain).empty());
}

// The left column of an option in the help: `-s, --state <STATE>` or `    --dry-run`.
std::string help_left(const Arg& arg) {
    // Unlike display_name, an optional positional is shown in square brackets here, because the
    // help has to tell the two kinds apart.
    if (arg.is_positional()) {
        const std::string name =
            arg.is_required() ? "<" + arg.get_value_name() + ">" : "[" + arg.get_value_name() + "]";
        return name + (arg.is_repeatable() ? "..." : "");
    }
    std::string out;
    if (arg.get_short() != '\0') {
        out += '-';
        out += arg.get_short();
        if (!arg.get_long().empty())
            out += ", ";
    } else {
        // Four spaces take the place of `-s, `, so long names line up whether or not a short one
        // stands before them.
        out += "    ";
    }
    if (!arg.get_long().empty())
        out += "--" + arg.get_long();
    if (arg.takes_value())
        out += " <" + arg.get_value_name() + ">";
    return out;
}

std::string joined_names(const std::vector<PossibleValue>& values) {
    std::string out;
    for (const PossibleValue& value : values) {
        if (!out.empty())
            out += ", ";
        out += value.name;
    }
    return out;
}

// Tells whether the long screen would list the possible values one per line; a single value with a
// help text is enough.
bool has_value_help(const Arg& arg) {
    return std::any_of(arg.get_possible_values().begin(), arg.get_possible_values().end(),
                       [](const PossibleValue& v) { return !v.help.empty(); });
}

// An entry of a help screen: the left column and what stands beside (`-h`) or below (`--help`).
struct Entry {
    std::string left;
    std::string help;
    std::string long_text;
    // Unset means no default is shown. An empty default is still shown, as `[default: ]`.
    std::optional<std::string> default_text;
    // Points into the argument's own list, so an entry must not outlive the command tree. It stays
    // null when there is nothing to list.
    const std::vector<PossibleValue>* values = nullptr;
};

Entry arg_entry(const Arg& arg) {
    Entry entry;
    entry.left = help_left(arg);
    entry.help = arg.get_help();
    // Falls back to the short help, so the long screen does not leave an argument without a text
    // just because no long one was written.
    entry.long_text = arg.get_long_help().empty() ? arg.get_help() : arg.get_long_help();
    if (arg.takes_value())
        entry.default_text = arg.get_default();
    if (arg.takes_value() && !arg.get_possible_values().empty())
        entry.values = &arg.get_possible_values();
    return entry;
}

Entry plain_entry(std::string left, std::string help) {
    Entry entry;
    entry.left = std::move(left);
    entry.help = help;
    entry.long_text = std::move(help);
    return entry;
}

std::string short_section(std::string_view title, const std::vector<Entry>& entries) {
    // The widest left column is measured first and sets where the texts start. With widths 10 and
    // 7, the second row gets 10 - 7 + 2 = 5 spaces, the first 2.
    std::size_t width = 0;
    for (const Entry& entry : entries)
        width = std::max(width, entry.left.size());
    std::string out(title);
    out += ":\n";
    for (const Entry& entry : entries) {
        std::string text = entry.help;
        const auto add = [&text](const std::string& part) {
            if (!text.empty())
                text += ' ';
            text += part;
        };
        if (entry.default_text)
            add("[default: " + *entry.default_text + "]");
        if (entry.values)
            add("[possible values: " + joined_names(*entry.values) + "]");
        out += "  " + entry.left;
        // A row without text ends right after the left column, so no line carries trailing spaces.
        if (!text.empty()) {
            out.append(width - entry.left.size() + 2, ' ');
            out += text;
        }
        out += '\n';
    }
    return out;
}

constexpr std::string_view k_long_indent = "          ";

// Indents each line that has text and leaves blank ones bare. The loop runs while `start` equals
// the size too, so an empty text still gives one line break and a text ending in a line break
// gives an extra blank line.
void append_indented(std::string& out, std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (!line.empty()) {
            out += k_long_indent;
            out += line;
        }
        out += '\n';
        start = end + 1;
    }
}

std::string long_section(std::string_view title, const std::vector<Entry>& entries) {
    std::string out(title);
    out += ":\n";
    bool first = true;
    for (const Entry& entry : entries) {
        if (!first)
            out += '\n';
        first = false;
        out += "  " + entry.left + "\n";
        // An entry is built from up to three paragraphs, in order: the text, the bracketed facts,
        // and the list of values. Collecting them first means a blank line goes only between two
        // that exist.
        std::vector<std::string> paragraphs;
        if (!entry.long_text.empty())
            paragraphs.push_back(entry.long_text);
        std::string facts;
        if (entry.default_text)
            facts = "[default: " + *entry.default_text + "]";
        // When some value has a help text the values get a list of their own, and the one-line
        // `[possible values: ...]` is left out so that they are not named twice.
        const bool value_help =
            entry.values && std::any_of(entry.values->begin(), entry.values->end(),
                                        [](const PossibleValue& v) { return !v.help.empty(); });
        if (entry.values && !value_help)
            facts += (facts.empty() ? "" : "\n") + std::string("[possible values: ") +
                     joined_names(*entry.values) + "]";
        if (!facts.empty())
            paragraphs.push_back(facts);
        if (value_help) {
            // Pads after the colon so the help texts line up. For `low` and `medium` the width is
            // 6, so `low:` is followed by 4 spaces and `medium:` by 1.
            std::size_t width = 0;
            for (const PossibleValue& value : *entry.values)
                width = std::max(width, value.name.size());
            std::string list = "Possible values:";
            for (const PossibleValue& value : *entry.values) {
                list += "\n- " + value.name;
                if (!value.help.empty())
                    list += ":" + std::string(width - value.name.size() + 1, ' ') + value.help;
            }
            paragraphs.push_back(list);
        }
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            if (i > 0)
                out += '\n';
            append_indented(out, paragraphs[i]);
        }
    }
    return out;
}

// Decides whether `-h` and `--help` differ at all for this command. A long description equal to
// the short one adds nothing and does not count.
bool has_long_texts(const Command& command, const std::vector<const Arg*>& args) {
    if (!command.get_long_about().empty() && command.get_long_about() != command.get_about())
        return true;
    return std::any_of(args.begin(), args.end(), [](const Arg* arg) {
        return !arg->get_long_help().empty() || has_value_help(*arg);
    });
}

// Collects the screen as blocks that each end in a line break and joins them with one blank line.
// The command shown is the last of the chain; the others supply the usage prefix and the global
// options.
std::string help_text(const Chain& chain, bool long_help) {
    const Command& command = *chain.back();
    std::vector<const Arg*> options;
    std::vector<const Arg*> positionals;
    for (const Arg& arg : command.get_args()) {
        if (arg.is_hidden())
            continue;
        (arg.is_positional() ? positionals : options).push_back(&arg);
    }
    for (const Arg* arg : inherited_globals(chain))
        if (!arg->is_hidden())
            options.push_back(arg);
    // The long-text check covers inherited globals and positionals too, so a long help on either
    // makes `--help` worth offering.
    std::vector<const Arg*> all = options;
    all.insert(all.end(), positionals.begin(), positionals.end());
    const bool more = has_long_texts(command, all);
    // With nothing more to show, the long screen would only spread the short one out.
    long_help = long_help && more;

    // A section with nothing in it is not added as a block, so it leaves neither a bare title nor
    // a double blank line. The options section is the exception, as it holds at least the help
    // row.
    std::vector<std::string> blocks;
    const std::string& about = long_help && !command.get_long_about().empty()
                                   ? command.get_long_about()
                                   : command.get_about();
    if (!about.empty())
        blocks.push_back(about + "\n");
    blocks.push_back(chain_usage(chain) + "\n");

    const auto section = [long_help](std::string_view title, const std::vector<Entry>& entries) {
        return long_help ? long_section(title, entries) : short_section(title, entries);
    };
    // Subcommands are listed in the compact form on the long screen as well, one row each.
    if (!command.get_subcommands().empty()) {
        std::vector<Entry> entries;
        for (const Command& sub : command.get_subcommands())
            entries.push_back(plain_entry(sub.get_name(), sub.get_about()));
        // `help` is handled by the parser and is not in the command tree, so its row has to be
        // added by hand.
        entries.push_back(plain_entry("help", std::string(k_help_about)));
        blocks.push_back(short_section("Commands", entries));
    }
    if (!positionals.empty()) {
        std::vector<Entry> entries;
        for (const Arg* arg : positionals)
            entries.push_back(arg_entry(*arg));
        blocks.push_back(section("Arguments", entries));
    }
    std::vector<Entry> entries;
    for (const Arg* arg : options)
        entries.push_back(arg_entry(*arg));
    std::string help_line = "Print help";
    // Points to the other screen, and only when that one really differs.
    if (more)
        help_line += long_help ? " (see a summary with '-h')" : " (see more with '--help')";
    entries.push_back(plain_entry("-h, --help", help_line));
    // Offered for the root alone, matching the parser, which answers `--version` only before a
    // subcommand was entered.
    if (chain.size() == 1 && !command.get_version().empty())
        entries.push_back(plain_entry("-V, --version", "Print version"));
    blocks.push_back(section("Options", entries));

    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += blocks[i];
    }
    return out;
}

// Written out as fixed text, because `help` has no Command from which help_text could build a
// screen.
std::string help_of_help(const Chain& chain) {
    return std::string(k_help_about) + "\n\nUsage: " + chain_prefix(chain) +
           chain.back()->get_name() + " help [COMMAND]...\n\nArguments:\n" +
           "  [COMMAND]...  Print help for the subcommand(s)\n";
}

// `extra` must be empty or end in a line break, as the blank line before the usage depends on it.
// Tips begin with a line break to stand apart from the message; the list of possible values does
// not and follows it directly.
std::string error_text(const Chain& chain, std::string_view message, std::string_view extra) {
    std::string out = "error: ";
    out += message;
    out += '\n';
    out += extra;
    out += '\n';
    out += chain_usage(chain);
    out += "\n\nFor more information, try '--help'.\n";
    return out;
}

// Every usage error goes to standard error and ends the process with status 2, which sets it apart
// from the 1 of a command that failed.
ParseExit usage_exit(std::string text) {
    return ParseExit{ParseExit::Kind::UsageError, std::move(text), true, 2};
}

// Not "quoted": std::quoted, which <iomanip> declares, would win over it by argument-dependent
// lookup for a std::string when a unit of the batched build includes that header first.
std::string single_quoted(std::string_view text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

// The tip under an unrecognized subcommand that names the one it was most likely meant to be;
// empty when none is alike.
std::string similar_subcommand_tip(const Command& command, std::string_view word) {
    std::vector<std::string_view> names;
    for (const Command& sub : command.get_subcommands())
        names.push_back(sub.get_name());
    // Added by hand because the parser accepts `help` although no subcommand of that name is in
    // the tree.
    names.push_back("help");
    const auto similar = codec::most_similar(word, names);
    if (!similar)
        return "";
    return "\n  tip: a similar subcommand exists: " + single_quoted(*similar) + "\n";
}

// The tip under an invalid value that names the possible one it was most likely meant to be;
// empty when none is alike.
std::string similar_value_tip(const std::vector<PossibleValue>& possible, std::string_view value) {
    std::vector<std::string_view> names;
    for (const PossibleValue& candidate : possible)
        names.push_back(candidate.name);
    const auto similar = codec::most_similar(value, names);
    if (!similar)
        return "";
    return "\n  tip: a similar value exists: " + single_quoted(*similar) + "\n";
}

} // namespace

// Names the command on its own, without its parents or their global options, since there is no
// chain to take them from.
std::string render_usage(const Command& command) {
    return "Usage: " + usage_body(command, "", false);
}

std::string render_help(const Command& root, std::span<const std::string> path, bool long_help) {
    Chain chain{&root};
    // Follows the names as far as they exist. An unknown name ends the walk, and the help of the
    // last command reached is returned instead of an error.
    for (const std::string& name : path) {
        const Command* sub = chain.back()->find_subcommand(name);
        if (sub == nullptr)
            break;
        chain.push_back(sub);
    }
    return help_text(chain, long_help);
}

// For faults found only after the parse succeeded, such as values that do not make up a valid
// command. The usage line is that of the root, since the chain holds nothing else.
ParseExit usage_error(const Command& root, std::string_view message) {
    return usage_exit(error_text(Chain{&root}, message, ""));
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace {

// Reads the words left to right and keeps one Level per command entered, the root first. Each word
// is an option, a positional, a subcommand that pushes a new level, or `help`. Handlers return
// nothing to go on, or a ParseExit that ends the parse. At the end the levels are nested into one
// Matches.
class Parser {
  public:
    // The root is pushed at once, so there is at least one level from here on and current() always
    // has something to return.
    Parser(const Command& root, std::span<const std::string> argv) : m_argv(argv) { push(root); }

    ParseResult run();

  private:
    struct Level {
        const Command* command = nullptr;
        Matches matches;
        // The command's positionals in the order they were added, picked out once so that binding
        // a word needs only an index.
        std::vector<const Arg*> positionals;
        // Moves on only after a positional that is not repeatable; a repeatable one stays pending
        // and takes each further word.
        std::size_t next_positional = 0;
        // Counts the words read while this level was the current one, option values included. A
        // subcommand's name counts for its parent, so 0 means nothing followed this command's own
        // name.
        std::size_t words = 0;
        std::vector<std::string> given; // ids in the order first given
    };
    // An option together with the level that defines it. For a global option that can be a level
    // above the current one, and its occurrences and values are kept there.
    struct Found {
        std::size_t level;
        const Arg* arg;
    };

    void push(const Command& command);
    [[nodiscard]] Chain chain() const;
    // The reference is valid only until the next push, which may move the levels in memory.
    [[nodiscard]] Level& current() { return m_levels.back(); }
    [[nodiscard]] bool at_root() const { return m_levels.size() == 1; }
    [[nodiscard]] bool has_version() const {
        return !m_levels.front().command->get_version().empty();
    }

    [[nodiscard]] std::optional<Found> find_long(std::string_view name) const;
    [[nodiscard]] std::optional<Found> find_short(char c) const;
    [[nodiscard]] const Arg* pending_positional() const;
    // The tip that names the option `--name` was most likely meant to be; empty when none is
    // alike.
    [[nodiscard]] std::string similar_long_tip(std::string_view name) const;

    // The usage line under the message is that of the deepest command entered so far.
    [[nodiscard]] ParseExit fail(std::string_view message, std::string_view extra = "") const {
        return usage_exit(error_text(chain(), message, extra));
    }
    [[nodiscard]] ParseExit help(bool long_help) const {
        return ParseExit{ParseExit::Kind::Help, help_text(chain(), long_help), false, 0};
    }
    [[nodiscard]] ParseExit version() const {
        const Command& root = *m_levels.front().command;
        return ParseExit{ParseExit::Kind::Version,
                         root.get_name() + " " + root.get_version() + "\n", false, 0};
    }

    // These take the index by reference because an option may use up the following word as its
    // value; the caller then continues after it.
    std::optional<ParseExit> long_option(std::size_t& i);
    std::optional<ParseExit> short_options(std::size_t& i);
    std::optional<ParseExit> unknown_option(std::string_view word, std::string_view shown,
                                            std::string_view similar_tip = "");
    std::optional<ParseExit> take_value(const Found& found, std::string_view shown,
                                        std::optional<std::string_view> attached, std::size_t& i);
    std::optional<ParseExit> occurrence(const Found& found);
    std::optional<ParseExit> record(const Found& found, std::string_view raw);
    std::optional<ParseExit> bind_positional(std::string_view word);
    std::optional<ParseExit> help_subcommand(std::size_t start);
    std::optional<ParseExit> finish_level();

    // Borrowed from the caller, whose words must stay in place until run returns. The matches keep
    // copies.
    std::span<const std::string> m_argv;
    std::vector<Level> m_levels;
    // Set by `--` and never cleared: each later word is bound as a positional, even one that looks
    // like an option or names a subcommand.
    bool m_trailing = false;
};

void Parser::push(const Command& command) {
    Level level;
    level.command = &command;
    for (const Arg& arg : command.get_args()) {
        // Every defined argument gets an entry without a source from the start. The handlers rely
        // on that when they use the result of find without a null check, and so do the getters
        // that tell "not given" from "not defined".
        level.matches.add(Matches::Value{
            arg.get_id(), arg.get_kind(), arg.get_value_type(), std::nullopt, {}, 0});
        if (arg.is_positional())
            level.positionals.push_back(&arg);
    }
    m_levels.push_back(std::move(level));
}

Chain Parser::chain() const {
    Chain out;
    for (const Level& level : m_levels)
        out.push_back(level.command);
    return out;
}

std::optional<Parser::Found> Parser::find_long(std::string_view name) const {
    // Goes from the deepest level to the root, so a command's own option hides a parent's global
    // one of the same name. Above the deepest level only globals count. The decrement inside the
    // condition lets the unsigned index reach 0 without wrapping.
    for (std::size_t n = m_levels.size(); n-- > 0;)
        for (const Arg& arg : m_levels[n].command->get_args())
            if ((n + 1 == m_levels.size() || arg.is_global()) && !arg.is_positional() &&
                !arg.get_long().empty() && arg.get_long() == name)
                return Found{n, &arg};
    return std::nullopt;
}

std::optional<Parser::Found> Parser::find_short(char c) const {
    // Searches the levels in the same order and under the same rules as find_long, so both
    // spellings of an option resolve to the same command.
    for (std::size_t n = m_levels.size(); n-- > 0;)
        for (const Arg& arg : m_levels[n].command->get_args())
            if ((n + 1 == m_levels.size() || arg.is_global()) && !arg.is_positional() &&
                arg.get_short() == c)
                return Found{n, &arg};
    return std::nullopt;
}

std::string Parser::similar_long_tip(std::string_view name) const {
    std::vector<std::string_view> names;
    // Offers only what find_long would accept at this point, less the hidden options, so that a
    // tip neither leads to another error nor reveals a hidden name.
    for (std::size_t n = 0; n < m_levels.size(); ++n)
        for (const Arg& arg : m_levels[n].command->get_args())
            if ((n + 1 == m_levels.size() || arg.is_global()) && !arg.is_positional() &&
                !arg.is_hidden() && !arg.get_long().empty())
                names.push_back(arg.get_long());
    names.push_back("help");
    if (at_root() && has_version())
        names.push_back("version");
    const auto similar = codec::most_similar(name, names);
    if (!similar)
        return "";
    return "\n  tip: a similar argument exists: " + single_quoted("--" + *similar) + "\n";
}

// The positional the next plain word would fill, or nullptr when all are taken.
const Arg* Parser::pending_positional() const {
    const Level& level = m_levels.back();
    if (level.next_positional < level.positionals.size())
        return level.positionals[level.next_positional];
    return nullptr;
}

std::optional<ParseExit> Parser::occurrence(const Found& found) {
    Level& level = m_levels[found.level];
    Matches::Value* value = level.matches.find(found.arg->get_id());
    // The count is kept at the defining level, so a global flag given once before a subcommand and
    // once after it is also refused as a repeat. Positionals are exempt because bind_positional
    // controls their count.
    if (value->occurrences > 0 && !found.arg->is_repeatable() && !found.arg->is_positional())
        return fail("the argument " + single_quoted(display_name(*found.arg)) +
                    " cannot be used multiple times");
    // Only the first occurrence is noted. finish_level uses this order to decide which of two
    // conflicting arguments to report first.
    if (value->occurrences == 0)
        level.given.push_back(found.arg->get_id());
    ++value->occurrences;
    value->source = ValueSource::CommandLine;
    return std::nullopt;
}

std::optional<ParseExit> Parser::record(const Found& found, std::string_view raw) {
    const Arg& arg = *found.arg;
    Matches::Value* value = m_levels[found.level].matches.find(arg.get_id());
    // Without a delimiter the whole word is one piece. With ',' the word `a,,b` gives `a`, an
    // empty piece and `b`, and an empty word gives one empty piece; none is dropped.
    std::vector<std::string_view> pieces;
    if (arg.get_delimiter() != '\0') {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = raw.find(arg.get_delimiter(), start);
            // On the last piece `end` is npos and the length comes out far too large, but substr
            // cuts it at the end of the text.
            pieces.push_back(raw.substr(start, end - start));
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
    } else {
        pieces.push_back(raw);
    }
    // Text reaches the program as UTF-8 or not at all: bytes that are not would be stored or
    // sent as they are (a secret that can never be read back).
    if (arg.get_value_type() == ValueType::Text && !codec::utf8::is_valid(raw))
        return fail("invalid UTF-8 was detected in one or more arguments");
    const std::string shown = single_quoted(display_name(arg));
    for (std::string_view piece : pieces) {
        // Sets the start of every message for this piece in one place. For a sensitive argument it
        // leaves the value out, and the range messages below do the same.
        const std::string what = arg.is_sensitive()
                                     ? "invalid value for " + shown
                                     : "invalid value " + single_quoted(piece) + " for " + shown;
        const auto& possible = arg.get_possible_values();
        if (!possible.empty() &&
            std::none_of(possible.begin(), possible.end(),
                         [piece](const PossibleValue& v) { return v.name == piece; }))
            return fail(what, "  [possible values: " + joined_names(possible) + "]\n" +
                                  similar_value_tip(possible, piece));
        if (arg.get_value_type() == ValueType::U32 || arg.get_value_type() == ValueType::U64) {
            const std::uint64_t max =
                arg.get_value_type() == ValueType::U32 ? k_u32_max : k_u64_max;
            std::uint64_t out = 0;
            // Starts as the text typed. parse_integer32 replaces it with a tidied number on a
            // range error, while for a 64-bit argument it stays as it was.
            std::string number(piece);
            // The two readers treat a minus sign differently: `-1` for a 32-bit argument is out of
            // range, for a 64-bit one it is an invalid digit.
            if (const auto error = arg.get_value_type() == ValueType::U32
                                       ? parse_integer32(piece, out, number)
                                       : parse_unsigned(piece, max, out)) {
                std::string reason;
                switch (*error) {
                case IntError::Empty:
                    reason = "cannot parse integer from empty string";
                    break;
                case IntError::Digit:
                    reason = "invalid digit found in string";
                    break;
                case IntError::Range:
                    reason = (arg.is_sensitive() ? std::string("the value") : number) +
                             " is not in 0.." + "=" + std::to_string(max);
                    break;
                }
                return fail(what + ": " + reason);
            }
            // The definition's own limits come after the type's. With a range of 1 to 100, the
            // word `0` parses well and then fails as `0 is not in 1..=100`.
            if (const auto& range = arg.get_value_range();
                range && (out < range->first || out > range->second))
                return fail(what + ": " + (arg.is_sensitive() ? std::string("the value") : number) +
                            " is not in " + std::to_string(range->first) +
                            "..=" + std::to_string(range->second));
        }
        // The text is stored, not the number, so the numeric getters parse it again. Pieces stored
        // before a later one fails do no harm, as the error ends the parse and the matches are
        // discarded.
        value->values.emplace_back(piece);
    }
    value->source = ValueSource::CommandLine;
    return std::nullopt;
}

std::optional<ParseExit> Parser::take_value(const Found& found, std::string_view shown,
                                            std::optional<std::string_view> attached,
                                            std::size_t& i) {
    const Arg& arg = *found.arg;
    // Counted before the value is looked at, so a forbidden repeat is reported as such even when
    // its value is missing or invalid.
    if (auto error = occurrence(found))
        return error;
    // An attached value may be empty, as in `--name=`, and may begin with '-'; neither is
    // questioned here.
    if (attached)
        return record(found, *attached);
    const std::string missing =
        "a value is required for " + single_quoted(display_name(arg)) + " but none was supplied";
    if (i + 1 >= m_argv.size())
        return fail(missing);
    const std::string_view next = m_argv[i + 1];
    // A lone `-` passes as a value because of the size check, while `--` does not and counts as a
    // missing value.
    if (next.size() > 1 && next.front() == '-' && !arg.allows_hyphen_values()) {
        // A word that looks like an option is one, unless the value is attached with '='.
        const std::string attach = std::string(shown) + "=";
        // The tip for a sensitive argument shows `...` in place of the next word, since that word
        // is probably the secret itself.
        if (arg.is_sensitive())
            return fail(missing, "\n  tip: to pass a value that begins with '-', attach it: '" +
                                     attach + "...'\n");
        return fail(missing, "\n  tip: to pass " + single_quoted(next) + " as the value, use " +
                                 single_quoted(attach + std::string(next)) + "\n");
    }
    // Moves past the value so that run does not read it a second time as a word of its own.
    ++i;
    ++current().words;
    return record(found, next);
}

std::optional<ParseExit> Parser::unknown_option(std::string_view word, std::string_view shown,
                                                std::string_view similar_tip) {
    const Arg* pending = pending_positional();
    // An argument that allows hyphen values takes the word whole, so `-5` or `--x=1` can fill a
    // positional. That works only because the word matched no known option first.
    if (pending != nullptr && pending->allows_hyphen_values())
        return bind_positional(word);
    // No word of a secret is answered, not even with the name of an option like it.
    if (pending != nullptr && pending->is_sensitive())
        return fail("unexpected argument found where " + single_quoted(display_name(*pending)) +
                        " was expected",
                    "\n  tip: to pass a value that begins with '-', write '--' before it\n");
    // The tip for a similar option already begins with a line break, so the second tip adds one
    // only when it stands alone. Both then sit together under one blank line.
    std::string extra(similar_tip);
    if (pending != nullptr)
        extra += (extra.empty() ? "\n" : "") + std::string("  tip: to pass ") +
                 single_quoted(word) + " as a value, use " +
                 single_quoted("-- " + std::string(word)) + "\n";
    return fail("unexpected argument " + single_quoted(shown) + " found", extra);
}

std::optional<ParseExit> Parser::long_option(std::size_t& i) {
    const std::string_view word = m_argv[i];
    const std::string_view body = word.substr(2);
    // Only the first '=' separates: `--filter=a=b` has the name `filter` and the value `a=b`.
    // Without any, the name is the whole body and `attached` stays unset, which differs from an
    // empty value.
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos)
        attached = body.substr(eq + 1);
    const std::string shown = "--" + std::string(name);
    // Reads `*attached`, so it may be called only where a value was attached.
    const auto no_value = [&](std::string_view what) -> std::optional<ParseExit> {
        return fail("unexpected value " + single_quoted(*attached) + " for " + single_quoted(what) +
                    " found; no more were expected");
    };

    const std::optional<Found> found = find_long(name);
    // The built-in names are tried only after the lookup, so a command may define a `--help` or
    // `--version` of its own.
    if (!found) {
        if (name == "help")
            return attached ? no_value(shown) : help(true);
        if (name == "version" && at_root() && has_version())
            return attached ? no_value(shown) : version();
        return unknown_option(word, shown, similar_long_tip(name));
    }
    // A flag refuses any attached value, even the empty one of `--verbose=`.
    if (found->arg->is_flag()) {
        if (attached)
            return no_value(shown);
        return occurrence(*found);
    }
    return take_value(*found, shown, attached, i);
}

std::optional<ParseExit> Parser::short_options(std::size_t& i) {
    const std::string_view word = m_argv[i];
    // Each character is an option of its own until one takes a value, which then gets the rest of
    // the word. With a flag `v` and an option `s`, `-vsopen` sets the flag and gives `s` the value
    // `open`.
    for (std::size_t j = 1; j < word.size(); ++j) {
        const char c = word[j];
        const std::string shown = std::string("-") + c;
        const std::optional<Found> found = find_short(c);
        if (!found) {
            if (c == 'h')
                return help(false);
            if (c == 'V' && at_root() && has_version())
                return version();
            // Only an unknown first letter lets the whole word count as a possible positional
            // value. Later in the word earlier letters have already been taken as flags, so it can
            // only be an error.
            if (j == 1)
                return unknown_option(word, shown);
            return fail("unexpected argument " + single_quoted(shown) + " found");
        }
        if (found->arg->is_flag()) {
            if (auto error = occurrence(*found))
                return error;
            // Catches `-v=1` here with a message about the value; otherwise '=' would be looked up
            // as the next option letter.
            if (j + 1 < word.size() && word[j + 1] == '=')
                return fail("unexpected value " + single_quoted(word.substr(j + 2)) + " for " +
                            single_quoted(shown) + " found; no more were expected");
            continue;
        }
        std::string_view rest = word.substr(j + 1);
        std::optional<std::string_view> attached;
        if (!rest.empty()) {
            // One '=' is dropped, so `-s=open` and `-sopen` mean the same. `-s=` gives an empty
            // value, while a bare `-s` takes the next word.
            if (rest.front() == '=')
                rest.remove_prefix(1);
            attached = rest;
        }
        return take_value(*found, shown, attached, i);
    }
    return std::nullopt;
}

std::optional<ParseExit> Parser::bind_positional(std::string_view word) {
    const Arg* arg = pending_positional();
    if (arg == nullptr)
        return fail("unexpected argument " + single_quoted(word) + " found");
    Level& level = current();
    const Found found{m_levels.size() - 1, arg};
    // A repeatable positional is counted once, on its first word. Later words only add values.
    if (level.matches.find(arg->get_id())->occurrences == 0)
        if (auto error = occurrence(found))
            return error;
    if (auto error = record(found, word))
        return error;
    // Staying on a repeatable positional is what makes it take all the words that follow.
    if (!arg->is_repeatable())
        ++level.next_positional;
    return std::nullopt;
}

std::optional<ParseExit> Parser::help_subcommand(std::size_t start) {
    // Works on a copy of the chain and pushes no levels, so asking for help never fails on missing
    // required arguments of the commands it passes through.
    Chain target = chain();
    for (std::size_t k = start; k < m_argv.size(); ++k) {
        const std::string& name = m_argv[k];
        const Command& command = *target.back();
        if (name.size() > 1 && name.front() == '-')
            return usage_exit(
                error_text(target, "unexpected argument " + single_quoted(name) + " found", ""));
        // `help help` shows the screen of `help` itself, but only as the last word and where there
        // are subcommands. Otherwise `help` is looked up like any other name.
        if (name == "help" && !command.get_subcommands().empty() && k + 1 == m_argv.size())
            return ParseExit{ParseExit::Kind::Help, help_of_help(target), false, 0};
        const Command* sub = command.find_subcommand(name);
        if (sub == nullptr)
            return usage_exit(error_text(target, "unrecognized subcommand " + single_quoted(name),
                                         similar_subcommand_tip(command, name)));
        target.push_back(sub);
    }
    // Each path through this method returns a value, which lets run dereference the result without
    // checking it.
    return ParseExit{ParseExit::Kind::Help, help_text(target, true), false, 0};
}

std::optional<ParseExit> Parser::finish_level() {
    Level& level = current();
    const Command& command = *level.command;
    // Looks at what was typed, not at the values, so a default can neither cause a conflict nor
    // satisfy a requirement.
    const auto given = [&level](std::string_view id) {
        return std::find(level.given.begin(), level.given.end(), id) != level.given.end();
    };
    const auto declares_conflict = [&command](std::string_view a, std::string_view b) {
        const Arg* arg = command.find_arg(a);
        return arg != nullptr && std::find(arg->get_conflicts().begin(), arg->get_conflicts().end(),
                                           b) != arg->get_conflicts().end();
    };
    // Reported against the later of the two, whichever side declares the conflict.
    for (std::size_t later = 1; later < level.given.size(); ++later)
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            // For `--a --b` in conflict, the message is that `--b` cannot be used with `--a`,
            // since `--b` came later.
            const std::string& a = level.given[later];
            const std::string& b = level.given[earlier];
            if (declares_conflict(a, b) || declares_conflict(b, a)) {
                const Arg* first = command.find_arg(a);
                const Arg* second = command.find_arg(b);
                if (first != nullptr && second != nullptr)
                    return fail("the argument " + single_quoted(display_name(*first)) +
                                " cannot be used with " + single_quoted(display_name(*second)));
            }
        }

    // Gathers every missing argument before failing, so the user sees them in one message. Those
    // required by a given argument come first, then those always required.
    std::vector<std::string> missing;
    const auto add_missing = [&missing](const Arg& arg) {
        const std::string name = display_name(arg);
        // An argument can be missing on both counts, or be needed by two others, and should still
        // be listed once.
        if (std::find(missing.begin(), missing.end(), name) == missing.end())
            missing.push_back(name);
    };
    for (const Arg& arg : command.get_args()) {
        if (!given(arg.get_id()))
            continue;
        for (const std::string& id : arg.get_requires())
            if (!given(id))
                if (const Arg* needed = command.find_arg(id))
                    add_missing(*needed);
    }
    // A default does not make up for a required argument. A positional with a default must also be
    // set to required(false), or leaving it out is an error.
    for (const Arg& arg : command.get_args())
        if (arg.is_required() && !given(arg.get_id()))
            add_missing(arg);
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        for (const std::string& name : missing)
            message += "\n  " + name;
        return fail(message);
    }

    for (const Arg& arg : command.get_args()) {
        Matches::Value* value = level.matches.find(arg.get_id());
        // Defaults go in last, after all the checks, and only where nothing was recorded. Flags
        // are skipped, as they hold no values.
        if (!value->source && arg.takes_value() && arg.get_default()) {
            value->values.push_back(*arg.get_default());
            value->source = ValueSource::DefaultValue;
        }
    }
    return std::nullopt;
}

ParseResult Parser::run() {
    // Starts at 1 because the first word is the program's name, which is not looked at. An empty
    // list of words is read like a bare call.
    for (std::size_t i = 1; i < m_argv.size(); ++i) {
        const std::string_view word = m_argv[i];
        // Counted before the word is handled, so that a subcommand's name is added to the parent's
        // count and not to the level it opens.
        ++current().words;
        std::optional<ParseExit> exit;
        if (m_trailing) {
            exit = bind_positional(word);
        } else if (word == "--") {
            m_trailing = true;
        } else if (word.size() > 2 && word.substr(0, 2) == "--") {
            exit = long_option(i);
        } else if (word.size() > 1 && word.front() == '-') {
            exit = short_options(i);
        } else {
            const Command& command = *current().command;
            // Subcommand names are recognized only until a positional has been completed; after
            // that the same word is bound or refused as a plain value.
            if (!command.get_subcommands().empty() && current().next_positional == 0) {
                if (word == "help")
                    return *help_subcommand(i + 1);
                if (const Command* sub = command.find_subcommand(word)) {
                    // The parent is checked before the subcommand opens, so its own required
                    // options have to come before the subcommand's name, and its errors show its
                    // own usage line.
                    if (auto error = finish_level())
                        return *error;
                    push(*sub);
                    continue;
                }
                // Without positionals the word can only be a mistyped subcommand, so the error
                // says so and may offer a similar name. With positionals it is bound below.
                if (current().positionals.empty())
                    return fail("unrecognized subcommand " + single_quoted(word),
                                similar_subcommand_tip(command, word));
            }
            exit = bind_positional(word);
        }
        if (exit)
            return *std::move(exit);
    }

    const Command& last = *current().command;
    // A command that needs a subcommand and got no words at all answers with its short help, still
    // as a failure with status 2. This comes before finish_level, so missing required options do
    // not hide the help.
    if (last.is_subcommand_required() && current().words == 0)
        return ParseExit{ParseExit::Kind::Help, help_text(chain(), false), true, 2};
    if (auto error = finish_level())
        return *error;
    // Some words were read but none opened a subcommand, for example options alone. Here an error
    // with the list of names is more use than the whole help.
    if (last.is_subcommand_required()) {
        std::string names;
        for (const Command& sub : last.get_subcommands())
            names += sub.get_name() + ", ";
        names += "help";
        return fail(single_quoted(chain_prefix(chain()) + last.get_name()) +
                        " requires a subcommand but one was not provided",
                    "  [subcommands: " + names + "]\n");
    }

    // Global arguments are read at every depth, as the command that defines them has them.
    for (std::size_t n = 0; n < m_levels.size(); ++n)
        for (const Arg& arg : m_levels[n].command->get_args())
            if (arg.is_global()) {
                // Copied after every level was finished, so a default of the global argument is
                // passed down too. A deeper command that defines the same id keeps its own entry.
                const Matches::Value value = *m_levels[n].matches.find(arg.get_id());
                for (std::size_t deeper = n + 1; deeper < m_levels.size(); ++deeper)
                    if (m_levels[deeper].matches.find(arg.get_id()) == nullptr)
                        m_levels[deeper].matches.add(value);
            }

    // Runs from the deepest level up, because a level is moved into its parent and must already
    // hold its own subcommand by then. There is at least one level, so the subtraction cannot
    // wrap.
    for (std::size_t n = m_levels.size() - 1; n > 0; --n)
        m_levels[n - 1].matches.set_subcommand(m_levels[n].command->get_name(),
                                               std::move(m_levels[n].matches));
    return std::move(m_levels.front().matches);
}

} // namespace

// Each call uses a fresh parser, so nothing carries over and the same tree can be parsed against
// repeatedly.
ParseResult parse(const Command& root, std::span<const std::string> argv) {
    return Parser(root, argv).run();
}

// The words are copied into strings that live until the parse has returned, which is long enough
// because the result keeps its own copies. The first word is the program's name here too.
ParseResult parse(const Command& root, std::initializer_list<std::string_view> argv) {
    std::vector<std::string> words(argv.begin(), argv.end());
    return parse(root, std::span<const std::string>(words));
}

} // namespace tavrel::cli
