// The URL helpers under their older home; they live in the http component now.
#pragma once

#include "http/url.hpp"

namespace tavrel::mcp {

using http::may_carry_credentials;
using http::redact_url;

} // namespace tavrel::mcp
