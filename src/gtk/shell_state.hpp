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

struct Shell {
    StartupBundle bundle;
    std::unique_ptr<Bridge> bridge;
    SourceRegistry sources;  // files the page loaded, by what the page knows of them
    MediaServer media;       // plays those files to the preview from disk
    JobRegistry jobs;        // saves and dubbing runs under way, to stop them
    DragState drag;
    std::optional<std::string> start_video;  // named on the command line, opened once the page loads
    // The window belongs to GTK's list of toplevels and the view to the
    // window; both are gone, and null here, once the window is destroyed.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Object<WebKitWebContext> context;
    std::string origin;  // "scheme://localhost"
    gint64 started_us = 0;
};

}  // namespace kv::gtk
