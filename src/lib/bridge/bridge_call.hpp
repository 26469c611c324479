#pragma once
// The body of a bridge call, {"op": name, "args": {...}}, as the page posts
// it. Its nesting is limited before it is parsed: a body of nothing but
// brackets, well under the size limit, must not take the process down with
// it.
#include <cstddef>
#include <string>
#include <string_view>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv {

// No call nests anywhere near this deep.
inline constexpr std::size_t kMaxCallDepth = 64;

struct BridgeCall {
    std::string op;
    json args;  // an empty object when the body has none
};

// The call in `body`, or an `invalid_argument` refusal: too deep, not JSON,
// or not an object with a text `op`.
Result<BridgeCall> read_bridge_call(std::string_view body);

// Whether brackets and braces in the JSON text `text` (outside its strings)
// nest deeper than `limit`.
bool nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace kv
