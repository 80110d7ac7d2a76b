// What a call came to with its value set aside, for the tables that compare only how calls fail.
#pragma once

#include <utility>

#include "core/async.hpp"
#include "core/result.hpp"
#include "mcp/run_awaitable.hpp"

namespace tavrel::testing {

template <class T> core::Result<void> call_outcome(core::AsyncResult<T> task) {
    auto result = run_awaitable(std::move(task));
    if (!result)
        return core::fail(std::move(result).error());
    return {};
}

} // namespace tavrel::testing
