#pragma once
// The fixed application configuration: nothing here is read from a file or
// the command line.
#include <string>
#include <vector>

#include "lib/app/assets.hpp"
#include "lib/base/result.hpp"
#include "lib/bridge/permissions.hpp"

namespace kv {

struct WindowSpec {
    std::string label;
    std::string start_page;
    std::string title;
    int width, height;
    int min_width, min_height;
    bool resizable, minimizable, maximizable, closable;
    bool fullscreen, maximized;
    bool visible, focused, decorations, always_on_top, centered;
    bool file_drop_handling;  // off: drops reach the page as ordinary drag and drop
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string scheme;  // the private URL scheme the page is served under
    std::string csp;     // empty: no content security policy
    std::vector<WindowSpec> windows;
    std::vector<std::string> icons;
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
