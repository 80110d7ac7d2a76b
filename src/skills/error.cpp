// The messages, causes and debug forms of SkillError.
#include "skills/error.hpp"

#include <utility>

#include "codec/similar.hpp"
#include "log/log.hpp"

namespace tavrel::skills {

// Builds skill errors through factories that fill one shared set of members, then renders them as
// a message, causes, debug text or a CoreError. What a member means depends on the kind: m_field
// may hold a field name, a category, a source name or an operation. A factory and the switches
// that read its kind must therefore change together. with_context and to_core build on message and
// causes, so new wording there reaches both. path_text supplies the paths' text, as UTF-8 bytes on
// Windows and as the native string elsewhere.
std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

// Members a kind doesn't use keep their default values, so the accessors return empty text for
// them here, apart from the subject.
SkillError SkillError::missing_frontmatter(std::string skill) {
    SkillError e(Kind::MissingFrontmatter);
    e.m_subject = std::move(skill);
    return e;
}

SkillError SkillError::missing_required_field(std::string skill, std::string field) {
    SkillError e(Kind::MissingRequiredField);
    e.m_subject = std::move(skill);
    e.m_field = std::move(field);
    return e;
}

SkillError SkillError::invalid_field_type(std::string skill, std::string field,
                                          std::string reason) {
    SkillError e(Kind::InvalidFieldType);
    e.m_subject = std::move(skill);
    e.m_field = std::move(field);
    e.m_reason = std::move(reason);
    return e;
}

SkillError SkillError::unknown_category(std::string skill, std::string category) {
    SkillError e(Kind::UnknownCategory);
    e.m_subject = std::move(skill);
    // The category travels in m_field, so field() returns it for this kind and message() prints it
    // after "unknown category".
    e.m_field = std::move(category);
    return e;
}

SkillError SkillError::invalid_yaml(std::string skill, std::string source) {
    SkillError e(Kind::InvalidYaml);
    e.m_subject = std::move(skill);
    e.m_source = std::move(source);
    return e;
}

SkillError SkillError::not_found(std::string name, std::string source_name,
                                 const std::vector<std::string>& known) {
    // The suggestion has to be computed before name is moved into m_subject below; afterwards its
    // content would be unspecified.
    SkillError e(Kind::NotFound);
    // ". Did you mean x?", or nothing.
    e.m_reason = codec::did_you_mean(name, known);
    e.m_subject = std::move(name);
    e.m_field = std::move(source_name);
    return e;
}

SkillError SkillError::io(std::filesystem::path path, core::IoError source) {
    SkillError e(Kind::Io);
    e.m_path = std::move(path);
    // The message is copied out before source is moved into m_io. Both are kept because message()
    // and causes() read m_source, while debug() and io_error() use m_io.
    e.m_source = source.message;
    e.m_io = std::move(source);
    return e;
}

SkillError SkillError::io(std::filesystem::path path, std::error_code source) {
    // Converting to IoError first lets both overloads fill m_source and m_io in the same way.
    return io(std::move(path), core::IoError::from(source));
}

SkillError SkillError::invalid_manifest(std::filesystem::path path, std::string source) {
    SkillError e(Kind::InvalidManifest);
    e.m_path = std::move(path);
    e.m_source = std::move(source);
    return e;
}

SkillError SkillError::json(std::string operation, std::filesystem::path path, std::string source) {
    SkillError e(Kind::Json);
    // The operation is placed straight after "failed to", so it must be a verb: "parse" with path
    // "a.json" begins "failed to parse JSON at `a.json`".
    e.m_field = std::move(operation);
    e.m_path = std::move(path);
    e.m_source = std::move(source);
    return e;
}

std::string SkillError::message() const {
    // There is no default case, which lets a compiler that warns about unhandled enumerators point
    // to a kind added without a template.
    switch (m_kind) {
    case Kind::MissingFrontmatter:
        return "skill `" + m_subject + "`: missing YAML frontmatter delimiter `---`";
    case Kind::MissingRequiredField:
        return "skill `" + m_subject + "`: required frontmatter field `" + m_field + "` is missing";
    case Kind::InvalidFieldType:
        return "skill `" + m_subject + "`: frontmatter field `" + m_field + "` has invalid type (" +
               m_reason + ")";
    case Kind::UnknownCategory:
        return "skill `" + m_subject + "`: unknown category `" + m_field + "`";
    case Kind::InvalidYaml:
        return "skill `" + m_subject + "`: invalid YAML in frontmatter: " + m_source;
    case Kind::NotFound:
        // The suggestion is appended without a separator because it brings its own leading
        // punctuation; when it is empty the message ends after the source name.
        return "skill `" + m_subject + "` not found in source `" + m_field + "`" + m_reason;
    case Kind::Io:
        return "filesystem error at `" + path_text(m_path) + "`: " + m_source;
    case Kind::InvalidManifest:
        return "manifest at `" + path_text(m_path) + "`: invalid JSON (" + m_source + ")";
    case Kind::Json:
        return "failed to " + m_field + " JSON at `" + path_text(m_path) + "`: " + m_source;
    }
    // Reached only if m_kind holds a value outside the enumerators handled above.
    return {};
}

std::vector<std::string> SkillError::causes() const {
    // These four kinds are the ones whose factories set m_source. A new kind with a cause must be
    // listed here, or the default drops that cause from both CoreError conversions.
    switch (m_kind) {
    case Kind::InvalidYaml:
    case Kind::Io:
    case Kind::InvalidManifest:
    case Kind::Json:
        return {m_source};
    default:
        return {};
    }
}

std::string SkillError::debug() const {
    auto q = [](const std::string& text) { return log::debug_quoted(text); };
    switch (m_kind) {
    case Kind::MissingFrontmatter:
        return "MissingFrontmatter { skill: " + q(m_subject) + " }";
    case Kind::MissingRequiredField:
        return "MissingRequiredField { skill: " + q(m_subject) + ", field: " + q(m_field) + " }";
    case Kind::InvalidFieldType:
        return "InvalidFieldType { skill: " + q(m_subject) + ", field: " + q(m_field) +
               ", reason: " + q(m_reason) + " }";
    case Kind::UnknownCategory:
        return "UnknownCategory { skill: " + q(m_subject) + ", category: " + q(m_field) + " }";
    case Kind::InvalidYaml:
        return "InvalidYaml { skill: " + q(m_subject) + ", source: " + q(m_source) + " }";
    case Kind::NotFound:
        // The suggestion in m_reason is left out, so the debug text shows just the two names given
        // to the factory.
        return "NotFound { name: " + q(m_subject) + ", source_name: " + q(m_field) + " }";
    case Kind::Io:
        // The nested error supplies its own debug form and is inserted unquoted, unlike the plain
        // source texts of the other kinds.
        return "Io { path: " + q(path_text(m_path)) + ", source: " + m_io.debug() + " }";
    case Kind::InvalidManifest:
        return "InvalidManifest { path: " + q(path_text(m_path)) + ", source: " + q(m_source) +
               " }";
    case Kind::Json:
        return "Json { operation: " + q(m_field) + ", path: " + q(path_text(m_path)) +
               ", source: " + q(m_source) + " }";
    }
    return {};
}

core::CoreError SkillError::with_context(std::string context) const {
    // The chain runs from the outer error inwards. For an Io error with the text "denied" it holds
    // the full filesystem message, then "denied", so the cause appears both inside the message and
    // as its own entry.
    std::vector<std::string> chain{message()};
    // causes() returns a fresh vector that lives for the whole loop, so moving its strings leaves
    // this error unchanged.
    for (auto& cause : causes())
        chain.push_back(std::move(cause));
    return core::CoreError::other(core::GeneralError(std::move(context), std::move(chain)));
}

core::CoreError SkillError::to_core() const {
    // With no added context, the message itself is the heading and the chain holds the causes
    // alone.
    return core::CoreError::other(core::GeneralError(message(), causes()));
}

} // namespace tavrel::skills
