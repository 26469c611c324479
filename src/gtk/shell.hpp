#pragma once
// The window shell: one window with a web view showing the embedded page.

namespace kv::gtk {

// The whole application: returns the process's exit status. The command line
// names at most a video to open (see command_line.hpp).
int run(int argc, char** argv);

}  // namespace kv::gtk
