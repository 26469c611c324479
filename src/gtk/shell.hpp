#pragma once
// The window shell: one window with a web view showing the embedded page.

namespace kv::gtk {

// The whole application: returns the process's exit status.
int run();

}  // namespace kv::gtk
