// The asset cache's error values and their debug form.
#include "assets/error.hpp"

#include <utility>

#include "log/log.hpp"

namespace tavrel::assets {

// Builds each error as a kind paired with a payload, and reads it back by the payload's type, not
// by the kind. Asking for a payload the error does not hold therefore gives null, or an empty
// text, and never throws. The constructor is private, so these factories are what keeps kind and
// payload matched, and the debug form relies on that when it joins the two.
AssetError AssetError::io(core::IoError error) {
    return AssetError(Kind::Io, std::move(error));
}

AssetError AssetError::io(std::error_code code) {
    return io(core::IoError::from(code));
}

AssetError AssetError::serialization(core::JsonError error) {
    return AssetError(Kind::Serialization, std::move(error));
}

AssetError AssetError::config(std::string text) {
    return AssetError(Kind::Config, std::move(text));
}

AssetError AssetError::not_found(std::string text) {
    return AssetError(Kind::NotFound, std::move(text));
}

AssetError AssetError::cache_dir(std::string text) {
    return AssetError(Kind::CacheDir, std::move(text));
}

AssetError AssetError::poisoned() {
    return AssetError(Kind::Poisoned, std::string("poisoned lock: another task failed inside"));
}

AssetError AssetError::core(core::CoreError error) {
    // Held through a shared pointer to const, so copies of this error share one unchanging
    // CoreError.
    return AssetError(Kind::Core, std::make_shared<const core::CoreError>(std::move(error)));
}

AssetError AssetError::locked(std::string text) {
    return AssetError(Kind::Locked, std::move(text));
}

const std::string& AssetError::text() const {
    // Static because the function returns a reference: a local empty string would be gone before
    // the caller read it.
    static const std::string k_none;
    const auto* text = std::get_if<std::string>(&m_payload);
    return text ? *text : k_none;
}

const core::IoError* AssetError::io_error() const {
    return std::get_if<core::IoError>(&m_payload);
}

const core::JsonError* AssetError::json_error() const {
    return std::get_if<core::JsonError>(&m_payload);
}

const core::CoreError* AssetError::core_error() const {
    const auto* held = std::get_if<std::shared_ptr<const core::CoreError>>(&m_payload);
    // The pointer is borrowed and stays valid only while this error or a copy of it still holds
    // the payload.
    return held ? held->get() : nullptr;
}

std::string AssetError::debug() const {
    std::string out(kind_name(m_kind));
    out += '(';
    // The payload has one of four types, so one branch writes the detail: poisoned() gives
    // `Poisoned("poisoned lock: another task failed inside")`.
    if (const auto* text = std::get_if<std::string>(&m_payload))
        out += log::debug_quoted(*text);
    else if (const auto* io = io_error())
        out += io->debug();
    else if (const auto* json = json_error())
        out += json->debug();
    else if (const auto* core = core_error())
        out += core->debug();
    out += ')';
    return out;
}

std::string_view kind_name(AssetError::Kind kind) {
    switch (kind) {
    case AssetError::Kind::Io:
        return "Io";
    case AssetError::Kind::Serialization:
        return "Serialization";
    case AssetError::Kind::Config:
        return "Config";
    case AssetError::Kind::NotFound:
        return "NotFound";
    case AssetError::Kind::CacheDir:
        return "CacheDir";
    case AssetError::Kind::Poisoned:
        return "Poisoned";
    case AssetError::Kind::Core:
        return "Core";
    case AssetError::Kind::Locked:
        return "Locked";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast. With no default
    // case, compilers can warn when a new kind lacks its name.
    return "Io";
}

} // namespace tavrel::assets
