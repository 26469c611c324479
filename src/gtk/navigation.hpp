#pragma once
// Where the web view may navigate.
#include "gtk/shell_state.hpp"

namespace kv::gtk {

// The page never leaves our scheme for a local file: a file dropped on the
// window would otherwise replace the editor, and everything in it.
void keep_page_in_place(Shell& shell);

}  // namespace kv::gtk
