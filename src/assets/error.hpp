// AssetError, the failure of every attachment-cache operation. It has no display text of its own:
// callers log its debug form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace tavrel::assets {

class AssetError {
  public:
    // The variants, in their declaration order.
    enum class Kind : std::uint8_t {
        Io,
        Serialization,
        Config,
        NotFound,
        CacheDir,
        Poisoned,
        Core,
        Locked
    };

    static AssetError io(core::IoError error);
    static AssetError io(std::error_code code);
    static AssetError serialization(core::JsonError error);
    static AssetError config(std::string text);
    static AssetError not_found(std::string text);
    static AssetError cache_dir(std::string text);
    // Always "poisoned lock: another task failed inside".
    static AssetError poisoned();
    static AssetError core(core::CoreError error);
    // The folder's lock file stayed held by another process past the wait's bound; `text` says
    // who held it for how long (platform::lock_given_up_text).
    static AssetError locked(std::string text);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool is(Kind kind) const { return m_kind == kind; }
    // The text of Config, NotFound, CacheDir, Poisoned and Locked; empty for the others.
    [[nodiscard]] const std::string& text() const;
    [[nodiscard]] const core::IoError* io_error() const;
    [[nodiscard]] const core::JsonError* json_error() const;
    [[nodiscard]] const core::CoreError* core_error() const;

    // `Config("asset_id must not be empty")`, `Io(IoError { code: Some(2), ... })`.
    [[nodiscard]] std::string debug() const;

  private:
    using Payload = std::variant<std::string, core::IoError, core::JsonError,
                                 std::shared_ptr<const core::CoreError>>;
    AssetError(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    Payload m_payload;
};

template <class T> using AssetResult = tl::expected<T, AssetError>;

inline tl::unexpected<AssetError> asset_fail(AssetError error) {
    return tl::unexpected<AssetError>(std::move(error));
}

// The variant name as the debug form writes it ("CacheDir").
[[nodiscard]] std::string_view kind_name(AssetError::Kind kind);

} // namespace tavrel::assets
