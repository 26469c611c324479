#pragma once
// The system's open dialog, for the bridge's `dialog.choose` and for the
// page's own file input. Either way the shell learns the paths the user
// picked: the bridge's picks join the file scope, the file input's are noted
// in the registry of loaded files.
#include "gtk/shell_state.hpp"
#include "lib/base/host.hpp"
#include "lib/bridge/choose_options.hpp"

namespace kv::gtk {

// `dialog.choose`: resolves with null, a path, or an array of paths.
void choose_files(Shell& shell, const ChooseOptions& options, Responder respond);

// Runs the page's file input through our own chooser.
void watch_file_input(Shell& shell);

}  // namespace kv::gtk
