/*
 * Builds ASCII-only script text from JSON, replacing invalid UTF-8 instead of throwing; the
 * dispatch call does nothing while the page has no handler.
 */
#include "lib/js_literal.hpp"

namespace kv {

std::string js_literal(const json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string event_dispatch_script(const std::string& event, const json& payload) {
    return "window.__kavrinDispatch&&window.__kavrinDispatch(" + js_literal(event) + "," + js_literal(payload) +
           ");";
}

}  // namespace kv
