#pragma once
// The fixed application configuration: nothing here is read from a file or
// the command line.
#include <string>
#include <vector>

#include "lib/app/assets.hpp"
#include "lib/base/result.hpp"
#include "lib/bridge/permissions.hpp"

namespace kv {

// What the window is given beyond GTK's defaults for a toplevel. The rest of
// the fixed window table is what those defaults already are: minimizable,
// maximizable and closable, visible, neither full screen nor maximized at
// start; the page is served without a content security policy, and drops
// reach it as ordinary drag and drop (see gtk/drops.hpp).
struct WindowSpec {
    std::string label;
    std::string start_page;
    std::string title;
    int width, height;
    int min_width, min_height;
    bool resizable, focused, decorations, always_on_top, centered;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string scheme;  // the private URL scheme the page is served under
    std::vector<WindowSpec> windows;
};

struct StartupBundle {
    AppConfig config;
    AssetStore assets;
    PermissionSet permissions;
};

AppConfig builtin_config();
StartupBundle build_startup_bundle();

// Builds the bundle on a short-lived thread with an 8 MiB stack and joins it.
// Errors carry the exact report for standard error.
Result<StartupBundle> build_on_config_thread();

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

}  // namespace kv
