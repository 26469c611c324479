#pragma once
// Files dragged in from another program. This web view shows such a file to
// the page as a link only, never as a File, so the shell reads the drag's URI
// list itself: while the drag is over the window it tells the page whether
// the drag carries files (the page then shows its drop overlay and takes the
// drop), and on the drop it hands the page a description of the first file
// (see outside_files.hpp), never its bytes.
//
// What a drag carries belongs to that drag alone. It is forgotten when the
// drag leaves the window, after every drop, and when another drag's data
// arrives, and a drop hands over only the files of its own drag: a cancelled
// drag can never give its files to a later drop of text.
#include "gtk/shell_state.hpp"

namespace kv::gtk {

void watch_drops(Shell& shell);

}  // namespace kv::gtk
