#pragma once
// Events from the shell into the page, in the order they were sent.
#include <functional>
#include <string>

#include "gtk/shell_state.hpp"
#include "lib/base/host.hpp"

namespace kv::gtk {

// Runs one of the shell's own scripts in the page: only while the view shows
// our own page, never in anything else.
void run_in_page(PageWindow& page, const std::string& script);
// Runs a small piece of the bridge script in the page: one event.
void emit_to_page(PageWindow& page, const std::string& event, const json& payload);
// Calls one of the bridge script's functions in the page (see src/bridge.js).
void call_bridge_function(PageWindow& page, const std::string& name, const json& argument);
// Runs `done` once every event sent before it has been handled by the page.
void after_pending_events(PageWindow& page, std::function<void()> done);

}  // namespace kv::gtk
