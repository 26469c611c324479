#pragma once
// Everything the window layer keeps while the application runs. Lives on the
// main thread; worker threads reach it only through run_on_main.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtk/handles.hpp"
#include "lib/bridge.hpp"
#include "lib/config.hpp"
#include "lib/jobs.hpp"
#include "lib/media_server.hpp"
#include "lib/sources.hpp"

namespace kv::gtk {

struct Shell {
    StartupBundle bundle;
    std::unique_ptr<Bridge> bridge;
    SourceRegistry sources;  // files the page loaded, by what the page knows of them
    MediaServer media;       // plays those files to the preview from disk
    JobRegistry jobs;        // saves and dubbing runs under way, to stop them
    // Files dropped on the window: the paths of the drag under way, and the
    // files handed to the page, which it fetches by token under our scheme.
    std::vector<std::string> drag_paths;
    std::map<std::string, std::string> dropped;
    // The window belongs to GTK's list of toplevels and the view to the
    // window; both are gone, and null here, once the window is destroyed.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Object<WebKitWebContext> context;
    std::string origin;  // "scheme://localhost"
    gint64 started_us = 0;
};

}  // namespace kv::gtk
