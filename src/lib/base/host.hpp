#pragma once
// What the core needs from the window layer, passed in rather than reached for.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/base/result.hpp"

namespace kv {

using json = nlohmann::json;

// Sends a named event with a JSON payload to every listening page. Safe to call
// from any thread; events reach the page in the order of the calls.
using EmitFn = std::function<void(const std::string& event, const json& payload)>;

// Settles one bridge call. Called exactly once, from any thread.
using Responder = std::function<void(Result<json>)>;

}  // namespace kv
