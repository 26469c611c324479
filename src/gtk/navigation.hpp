#pragma once
// Where the web view may navigate: see lib/navigation_policy.hpp.
#include "gtk/shell_state.hpp"

namespace kv::gtk {

// Keeps every frame of the window on our own pages; a link the user follows
// out of them opens in the desktop's browser.
void keep_page_in_place(PageWindow& page);

// True while the view shows one of our own pages: only then may the shell run
// a script in it.
bool shows_own_page(const PageWindow& page);

}  // namespace kv::gtk
