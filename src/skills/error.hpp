// SkillError, the one error of skill files, the shipped catalogue, installation and session
// traces: nine variants with fixed message templates, four of them with an underlying cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace tavrel::skills {

class SkillError {
  public:
    // The variants, in their declaration order.
    enum class Kind : std::uint8_t {
        MissingFrontmatter,
        MissingRequiredField,
        InvalidFieldType,
        UnknownCategory,
        InvalidYaml,
        NotFound,
        Io,
        InvalidManifest,
        Json,
    };

    static SkillError missing_frontmatter(std::string skill);
    static SkillError missing_required_field(std::string skill, std::string field);
    static SkillError invalid_field_type(std::string skill, std::string field, std::string reason);
    static SkillError unknown_category(std::string skill, std::string category);
    // `source` is the YAML reader's message.
    static SkillError invalid_yaml(std::string skill, std::string source);
    // With the names the source has, the message names the one most like `name`.
    static SkillError not_found(std::string name, std::string source_name,
                                const std::vector<std::string>& known = {});
    static SkillError io(std::filesystem::path path, core::IoError source);
    static SkillError io(std::filesystem::path path, std::error_code source);
    // `source` is the JSON reader's or writer's message.
    static SkillError invalid_manifest(std::filesystem::path path, std::string source);
    static SkillError json(std::string operation, std::filesystem::path path, std::string source);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool is(Kind kind) const { return m_kind == kind; }
    // `skill` for the first five variants, `name` for NotFound.
    [[nodiscard]] const std::string& subject() const { return m_subject; }
    [[nodiscard]] const std::string& field() const { return m_field; }
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] const core::IoError* io_error() const {
        return m_kind == Kind::Io ? &m_io : nullptr;
    }

    // The template of the variant, filled in ("skill `x`: unknown category `y`").
    [[nodiscard]] std::string message() const;
    // The underlying error's text for InvalidYaml, Io, InvalidManifest and Json; empty otherwise.
    [[nodiscard]] std::vector<std::string> causes() const;
    // `UnknownCategory { skill: "x", category: "y" }`.
    [[nodiscard]] std::string debug() const;

    // `context` on top of this error, as a command returns it: the message, then the causes.
    [[nodiscard]] core::CoreError with_context(std::string context) const;
    // This error itself as a command failure.
    [[nodiscard]] core::CoreError to_core() const;

  private:
    explicit SkillError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::string m_subject;
    std::string m_field;
    std::string m_reason;
    std::filesystem::path m_path;
    // The cause's text (YAML, JSON) or, for Io, the operating system's error.
    std::string m_source;
    core::IoError m_io;
};

template <class T> using SkillResult = tl::expected<T, SkillError>;

inline tl::unexpected<SkillError> skill_fail(SkillError error) {
    return tl::unexpected<SkillError>(std::move(error));
}

// A path as messages show it: the operating system's text form.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

} // namespace tavrel::skills
