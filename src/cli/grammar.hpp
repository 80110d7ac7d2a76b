// The command-line grammar as data, its parser, help screens and parse result.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavrel::cli {

// One accepted value of an argument with a closed list, and the text the long help shows beside
// it (empty: none). `{"open", "closed"}` and `{{"bearer", "Bearer token authentication"}}` both
// build lists of these.
struct PossibleValue {
    std::string name;
    std::string help;

    // Implicit on purpose, so that a list of names reads as one.
    PossibleValue(const char* name) : name(name) {}
    PossibleValue(const std::string& name) : name(name) {}
    PossibleValue(std::string_view name) : name(name) {}
    PossibleValue(std::string_view name, std::string_view help) : name(name), help(help) {}
};

enum class ArgKind : std::uint8_t {
    Flag,       // no value: true when given, false when absent
    Option,     // `--name value`, `--name=value`, `-n value`, `-nvalue`
    Positional, // bound in definition order by the words that are not options
};

// How the parser checks a value and which typed read the extraction must use.
enum class ValueType : std::uint8_t {
    Text, // UTF-8
    U32,  // a decimal number, one optional leading sign, 0 to 4294967295
    U64,  // decimal digits, one optional leading '+', 0 to 18446744073709551615
    Path, // text, read with `get_path`
};

// One argument of a command. Made by `Arg::flag`, `Arg::option` or `Arg::positional` from its
// identifier, which gives the long name (`dry_run` -> `--dry-run`; positionals have none) and
// the value name (`DRY_RUN`) unless they are set explicitly. A positional starts out required,
// everything else optional.
class Arg {
  public:
    static Arg flag(std::string id);
    static Arg option(std::string id);
    static Arg positional(std::string id);

    // Every setter returns the argument itself, so a definition reads as one chain, on a
    // temporary (moved along) or on a named argument.
    // replaces the derived long name
    Arg& long_name(std::string value) &;
    Arg&& long_name(std::string value) && { return std::move(long_name(std::move(value))); }
    // `-x`
    Arg& short_name(char value) &;
    Arg&& short_name(char value) && { return std::move(short_name(value)); }
    // replaces the derived value name
    Arg& value_name(std::string value) &;
    Arg&& value_name(std::string value) && { return std::move(value_name(std::move(value))); }
    Arg& default_value(std::string value) &;
    Arg&& default_value(std::string value) && { return std::move(default_value(std::move(value))); }
    // matched exactly, listed in this order
    Arg& possible_values(std::vector<PossibleValue> value) &;
    Arg&& possible_values(std::vector<PossibleValue> value) && {
        return std::move(possible_values(std::move(value)));
    }
    Arg& required(bool value = true) &;
    Arg&& required(bool value = true) && { return std::move(required(value)); }
    // splits every value given at this character, empty pieces kept
    Arg& value_delimiter(char value) &;
    Arg&& value_delimiter(char value) && { return std::move(value_delimiter(value)); }
    // holds both ways; may be called again for another
    Arg& conflicts_with(std::string id) &;
    Arg&& conflicts_with(std::string id) && { return std::move(conflicts_with(std::move(id))); }
    // one way: this one needs `id`; may be called again
    Arg& requires_arg(std::string id) &;
    Arg&& requires_arg(std::string id) && { return std::move(requires_arg(std::move(id))); }
    Arg& help(std::string value) &;
    Arg&& help(std::string value) && { return std::move(help(std::move(value))); }
    // shown by `--help`; `-h` shows `help`
    Arg& long_help(std::string value) &;
    Arg&& long_help(std::string value) && { return std::move(long_help(std::move(value))); }
    Arg& value_u32() &;
    Arg&& value_u32() && { return std::move(value_u32()); }
    Arg& value_u64() &;
    Arg&& value_u64() && { return std::move(value_u64()); }
    // an integer value outside [least, most] is a usage error, as any other bad value
    Arg& value_range(std::uint64_t least, std::uint64_t most) &;
    Arg&& value_range(std::uint64_t least, std::uint64_t most) && {
        return std::move(value_range(least, most));
    }
    Arg& value_path() &;
    Arg&& value_path() && { return std::move(value_path()); }
    // an option: may be given any number of times, values gathered in command-line order;
    // a positional: takes one or more words (it must be the last positional)
    Arg& repeatable() &;
    Arg&& repeatable() && { return std::move(repeatable()); }
    // words that begin with '-' are taken as values (a known option still wins)
    Arg& allow_hyphen_values() &;
    Arg&& allow_hyphen_values() && { return std::move(allow_hyphen_values()); }
    // accepted, and listed in the help, at every depth below the command that defines it
    Arg& global() &;
    Arg&& global() && { return std::move(global()); }
    // left out of help screens
    Arg& hidden() &;
    Arg&& hidden() && { return std::move(hidden()); }
    // a secret: usage errors never quote a word that may have been meant for it
    Arg& sensitive() &;
    Arg&& sensitive() && { return std::move(sensitive()); }

    // `value_u32()` and friends read better in a table than a type argument; this is for code
    // that has the type as a value.
    Arg& value_type(ValueType type) &;
    Arg&& value_type(ValueType type) && { return std::move(value_type(type)); }

    [[nodiscard]] const std::string& get_id() const { return m_id; }
    [[nodiscard]] ArgKind get_kind() const { return m_kind; }
    [[nodiscard]] bool is_flag() const { return m_kind == ArgKind::Flag; }
    [[nodiscard]] bool is_positional() const { return m_kind == ArgKind::Positional; }
    [[nodiscard]] bool takes_value() const { return m_kind != ArgKind::Flag; }
    // Empty: none (always for positionals).
    [[nodiscard]] const std::string& get_long() const { return m_long; }
    // '\0': none.
    [[nodiscard]] char get_short() const { return m_short; }
    [[nodiscard]] const std::string& get_value_name() const { return m_value_name; }
    [[nodiscard]] ValueType get_value_type() const { return m_value_type; }
    // None: the type's own range.
    [[nodiscard]] const std::optional<std::pair<std::uint64_t, std::uint64_t>>&
    get_value_range() const {
        return m_value_range;
    }
    [[nodiscard]] const std::vector<PossibleValue>& get_possible_values() const {
        return m_possible_values;
    }
    [[nodiscard]] const std::optional<std::string>& get_default() const { return m_default; }
    [[nodiscard]] bool is_required() const { return m_required; }
    [[nodiscard]] bool is_repeatable() const { return m_repeatable; }
    // '\0': none.
    [[nodiscard]] char get_delimiter() const { return m_delimiter; }
    [[nodiscard]] bool allows_hyphen_values() const { return m_allow_hyphen_values; }
    [[nodiscard]] bool is_global() const { return m_global; }
    [[nodiscard]] bool is_hidden() const { return m_hidden; }
    [[nodiscard]] bool is_sensitive() const { return m_sensitive; }
    [[nodiscard]] const std::vector<std::string>& get_conflicts() const { return m_conflicts; }
    [[nodiscard]] const std::vector<std::string>& get_requires() const { return m_requires; }
    [[nodiscard]] const std::string& get_help() const { return m_help; }
    // Empty: none, the help text serves for both.
    [[nodiscard]] const std::string& get_long_help() const { return m_long_help; }

  private:
    Arg(std::string id, ArgKind kind);

    std::string m_id;
    ArgKind m_kind;
    std::string m_long;
    char m_short = '\0';
    std::string m_value_name;
    ValueType m_value_type = ValueType::Text;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> m_value_range;
    std::vector<PossibleValue> m_possible_values;
    std::optional<std::string> m_default;
    bool m_required = false;
    bool m_repeatable = false;
    char m_delimiter = '\0';
    bool m_allow_hyphen_values = false;
    bool m_global = false;
    bool m_hidden = false;
    bool m_sensitive = false;
    std::vector<std::string> m_conflicts;
    std::vector<std::string> m_requires;
    std::string m_help;
    std::string m_long_help;
};

// One command: its name, texts, settings, arguments and subcommands, each in definition order,
// which is the order of the help screens and of the reference document.
class Command {
  public:
    explicit Command(std::string name);

    Command& about(std::string value) &;
    Command&& about(std::string value) && { return std::move(about(std::move(value))); }
    // shown by `--help`; `-h` shows `about`
    Command& long_about(std::string value) &;
    Command&& long_about(std::string value) && { return std::move(long_about(std::move(value))); }
    // the root's: enables `-V`/`--version` there alone
    Command& version(std::string value) &;
    Command&& version(std::string value) && { return std::move(version(std::move(value))); }
    // metadata only, never shown
    Command& author(std::string value) &;
    Command&& author(std::string value) && { return std::move(author(std::move(value))); }
    Command& arg(Arg value) &;
    Command&& arg(Arg value) && { return std::move(arg(std::move(value))); }
    Command& subcommand(Command value) &;
    Command&& subcommand(Command value) && { return std::move(subcommand(std::move(value))); }
    // A subcommand is required, and the help is shown when the command is given no arguments:
    // this grammar always sets the two together.
    Command& subcommand_required() &;
    Command&& subcommand_required() && { return std::move(subcommand_required()); }

    [[nodiscard]] const std::string& get_name() const { return m_name; }
    [[nodiscard]] const std::string& get_about() const { return m_about; }
    [[nodiscard]] const std::string& get_long_about() const { return m_long_about; }
    [[nodiscard]] const std::string& get_version() const { return m_version; }
    [[nodiscard]] const std::string& get_author() const { return m_author; }
    [[nodiscard]] bool is_subcommand_required() const { return m_subcommand_required; }
    [[nodiscard]] const std::vector<Arg>& get_args() const { return m_args; }
    [[nodiscard]] const std::vector<Command>& get_subcommands() const { return m_subcommands; }
    [[nodiscard]] const Arg* find_arg(std::string_view id) const;
    [[nodiscard]] const Command* find_subcommand(std::string_view name) const;

  private:
    std::string m_name;
    std::string m_about;
    std::string m_long_about;
    std::string m_version;
    std::string m_author;
    bool m_subcommand_required = false;
    std::vector<Arg> m_args;
    std::vector<Command> m_subcommands;
};

// Where a value came from.
enum class ValueSource : std::uint8_t { DefaultValue, CommandLine };

// The parse result of one command: a value (or none) for every argument it defines, global ones
// included, and the chosen subcommand with its own result. Reading an identifier the command does
// not define, or with a read that does not fit its value type, is a programming fault: it aborts
// with "Mismatch between definition and access of `id`. ...".
class Matches {
  public:
    struct Value {
        std::string id;
        ArgKind kind = ArgKind::Option;
        ValueType type = ValueType::Text;
        std::optional<ValueSource> source; // absent: no value
        std::vector<std::string> values;
        std::size_t occurrences = 0; // times given on the command line
    };
    struct Subcommand;

    Matches();
    Matches(Matches&&) noexcept;
    Matches& operator=(Matches&&) noexcept;
    Matches(const Matches& other);
    Matches& operator=(const Matches& other);
    ~Matches();

    // A flag: true when given. Always present.
    [[nodiscard]] bool get_flag(std::string_view id) const;
    // The first value of a text, integer or path argument; absent when it has none.
    [[nodiscard]] std::optional<std::string> get_string(std::string_view id) const;
    [[nodiscard]] std::optional<std::uint32_t> get_u32(std::string_view id) const;
    [[nodiscard]] std::optional<std::uint64_t> get_u64(std::string_view id) const;
    // A path argument's text exactly as typed (the caller makes a path of it).
    [[nodiscard]] std::optional<std::string> get_path(std::string_view id) const;
    template <class T> [[nodiscard]] std::optional<T> get_one(std::string_view id) const {
        if constexpr (std::is_same_v<T, std::string>)
            return get_string(id);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
            return get_u32(id);
        else if constexpr (std::is_same_v<T, std::uint64_t>)
            return get_u64(id);
        else
            static_assert(!sizeof(T), "get_one reads std::string, std::uint32_t or std::uint64_t");
    }
    // Every value of a text or path argument in command-line order (delimited pieces split);
    // empty when it has none.
    [[nodiscard]] std::vector<std::string> get_many(std::string_view id) const;
    // The argument has a value, given or defaulted (a flag: it was given).
    [[nodiscard]] bool contains(std::string_view id) const;
    // Absent when the argument has no value (a flag that was not given).
    [[nodiscard]] std::optional<ValueSource> value_source(std::string_view id) const;

    // The chosen subcommand; absent when none was given.
    [[nodiscard]] std::optional<std::string_view> subcommand_name() const;
    [[nodiscard]] const Matches* subcommand_matches() const;
    // Both at once, for `if (auto sub = m.subcommand()) ... sub->first, *sub->second`.
    [[nodiscard]] std::optional<std::pair<std::string_view, const Matches*>> subcommand() const;

    // For the parser.
    [[nodiscard]] const std::vector<Value>& values() const { return m_values; }
    Value* find(std::string_view id);
    void add(Value value) { m_values.push_back(std::move(value)); }
    void set_subcommand(std::string name, Matches matches);

  private:
    [[nodiscard]] const Value& lookup(std::string_view id, std::string_view wanted) const;

    std::vector<Value> m_values;
    std::unique_ptr<Subcommand> m_subcommand;
};

// How the process ends without running a command: help and version on standard output with
// status 0, usage errors (and the help that stands in for a missing subcommand) on standard error
// with status 2. `text` ends with a newline.
struct ParseExit {
    enum class Kind : std::uint8_t { Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    std::string text;
    bool to_stderr = true;
    int status = 2;
};

using ParseResult = std::variant<Matches, ParseExit>;

// Parses `argv` (argv[0] is the program's name and is not read: help and errors always name the
// root command) against the tree rooted at `root`.
[[nodiscard]] ParseResult parse(const Command& root, std::span<const std::string> argv);
[[nodiscard]] ParseResult parse(const Command& root, std::initializer_list<std::string_view> argv);

// A usage error worded and laid out like the parser's own, against the root command: for errors
// found after parsing, by the extraction of the command records.
[[nodiscard]] ParseExit usage_error(const Command& root, std::string_view message);

// "Usage: " and the usage of `command` taken by itself: its own name, its own arguments (no
// inherited global ones), `<COMMAND>`/`[COMMAND]` when it has subcommands.
[[nodiscard]] std::string render_usage(const Command& command);

// The help screen of the command at `path` (subcommand names below the root; empty: the root),
// short (`-h`) or long (`--help`). The path must exist.
[[nodiscard]] std::string render_help(const Command& root, std::span<const std::string> path,
                                      bool long_help);

// The version text fixed when the program is built ("0.23.0 (commit abcdef1, built ...)").
// Defined by the build (src/cli/version.cpp).
[[nodiscard]] std::string_view build_version_text();

} // namespace tavrel::cli
