#pragma once
// Everything the window layer keeps while the application runs. Lives on the
// main thread; worker threads reach it only through run_on_main.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtk/handles.hpp"
#include "gtk/main_loop.hpp"
#include "lib/app/config.hpp"
#include "lib/bridge/bridge.hpp"
#include "lib/preview/frame_cache.hpp"
#include "lib/preview/media_server.hpp"
#include "lib/preview/sources.hpp"
#include "lib/process/jobs.hpp"

namespace kv::gtk {

// A drag from another program over the window: the drag, and the regular
// files it carries (see drops.hpp).
struct DragState {
    Object<GdkDragContext> context;
    std::vector<std::string> paths;
    IdleCall leave;  // forgets the drag once a leave turns out not to be a drop
};

// The one window and the web view that shows our page in it. The window
// belongs to GTK's list of toplevels and the view to the window; both are
// gone, and null here, once the window is destroyed.
struct PageWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Object<WebKitWebContext> context;
    std::string origin;  // "scheme://localhost": where our own pages come from
};

// The files the user gave the window, by what the page knows of them, and
// the server the preview plays them from.
struct LoadedFiles {
    SourceRegistry sources;
    MediaServer media;
    FrameCache frames{frame_cache_root()};
};

// What the command line asked for at start.
struct StartRequest {
    std::optional<std::string> video;  // opened once the page has loaded
    gint64 started_us = 0;
};

struct Shell {
    StartupBundle bundle;
    PageWindow page;
    std::unique_ptr<Bridge> bridge;
    LoadedFiles files;
    JobRegistry jobs;  // saves and dubbing runs under way, to stop them
    DragState drag;
    StartRequest start;
};

}  // namespace kv::gtk
