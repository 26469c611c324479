#pragma once
#include <string>

#include "lib/base/host.hpp"

namespace kv {

// A JSON value written as JavaScript source that is safe to splice into a
// script: strings are quoted and escaped, every non-ASCII character (including
// U+2028 and U+2029) as \uXXXX, and invalid UTF-8 replaced rather than thrown on.
std::string js_literal(const json& value);

// The script that hands one event to the page's bridge.
std::string event_dispatch_script(const std::string& event, const json& payload);

// The script that calls the bridge's function `name` (a global the bridge
// script defines) with `argument`; nothing when the page has no such function.
std::string bridge_call_script(const std::string& name, const json& argument);

}  // namespace kv
