// Result<T>: the one result type of the project, a value or a CoreError.
#pragma once

#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace tavrel::core {

template <class T> using Result = tl::expected<T, CoreError>;

// `return fail(CoreError::not_found("x"));` in a function returning any Result<T>.
inline tl::unexpected<CoreError> fail(CoreError error) {
    return tl::unexpected<CoreError>(std::move(error));
}

// A second, independent copy of a result (CoreError is only copied on purpose).
template <class T> Result<T> clone(const Result<T>& result) {
    if (!result)
        return fail(result.error().clone());
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return *result;
}

} // namespace tavrel::core
