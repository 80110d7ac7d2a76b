// The type of an operation in flight: a coroutine on the program's one runtime that ends with a
// value or a CoreError.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/result.hpp"

namespace tavrel::core {

// Every argument is taken by value, so a call owns what it was given until it completes, even
// when the caller keeps the task and awaits it later. An object the call runs on is not owned
// by it: keep a handle to it until the call completes.
template <class T> using AsyncResult = boost::asio::awaitable<Result<T>>;

} // namespace tavrel::core
