#pragma once
// Files dragged in from another program. This web view shows such a file to
// the page as a link only, never as a File, so on a drop the shell hands the
// page the files itself: each becomes a URL under our scheme that only the
// page of the window `main` can fetch, and the bridge script turns them into
// a drop of Files. Every dropped path is noted in the registry of loaded files.
#include <string>

#include "gtk/shell_state.hpp"

namespace kv::gtk {

void watch_drops(Shell& shell);

// The path of a file handed to the page after a drop, by its token.
const std::string* dropped_file(const Shell& shell, const std::string& token);

}  // namespace kv::gtk
