#pragma once
// Handing things over to the desktop: the file manager's reveal and the
// default applications for links.
#include <string>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"

namespace kv::gtk {

// Shows the items selected in the file manager; without one on the session
// bus, opens the folder that holds the first of them.
void reveal_paths(const std::vector<std::string>& paths, Responder respond);
Status open_link(const std::string& link);

}  // namespace kv::gtk
