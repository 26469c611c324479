/*
 * Builds the scripts that hand values to the page, passing each name and value through js_literal.
 */
#include "lib/bridge/js_literal.hpp"

namespace kv {

std::string js_literal(const json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string event_dispatch_script(const std::string& event, const json& payload) {
    return "window.__kavrinDispatch&&window.__kavrinDispatch(" + js_literal(event) + "," + js_literal(payload) + ");";
}

std::string bridge_call_script(const std::string& name, const json& argument) {
    // Quoting the name makes it a property key: "f" with 1 gives typeof
    // window["f"]==='function'&&window["f"](1);
    const std::string target = "window[" + js_literal(name) + "]";
    return "typeof " + target + "==='function'&&" + target + "(" + js_literal(argument) + ");";
}

}  // namespace kv
