/*
 * Turns the posted text of a call into an operation name and its arguments. One pass over the raw
 * characters measures the nesting before any parsing, so the JSON parser is handed only text
 * within the limit.
 */
#include "lib/bridge/bridge_call.hpp"

namespace kv {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[" passes and "[[[" stops the scan at its third bracket.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is skipped, as the unsigned count would wrap; the
            // parser refuses such text later.
            --depth;
        }
    }
    return false;
}

Result<BridgeCall> read_bridge_call(std::string_view body) {
    if (nests_deeper_than(body, kMaxCallDepth))
        return Error{ErrorCode::invalid_argument,
                     "köprü çağrısı çok derin: en çok " + std::to_string(kMaxCallDepth) + " düzey iç içe olabilir"};
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so meets
    // the refusal below.
    json message = json::parse(body, nullptr, false);
    const auto op = message.is_object() ? message.find("op") : message.end();
    if (!message.is_object() || op == message.end() || !op->is_string())
        return Error{ErrorCode::invalid_argument, "malformed bridge call"};
    BridgeCall call{op->get<std::string>(), json::object()};
    // `args` is taken over whatever its JSON type; its shape is not checked here.
    if (const auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
    return call;
}

}  // namespace kv
