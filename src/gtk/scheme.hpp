#pragma once
// The private URL scheme: serves the page from the asset store and carries the
// host bridge's calls (see lib/scheme_routes.hpp for who may use what).
#include "gtk/shell_state.hpp"

namespace kv::gtk {

void register_scheme(Shell& shell);

}  // namespace kv::gtk
