#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <vector>
#include <string>

#include "lib/bridge.hpp"
#include "lib/config.hpp"
#include "lib/js_literal.hpp"
#include "lib/media_server.hpp"
#include "lib/sources.hpp"

namespace kv::gtk {

// Everything the window layer keeps while the application runs. Lives on the
// main thread; worker threads reach it only through run_on_main.
struct Shell {
    StartupBundle bundle;
    std::unique_ptr<Bridge> bridge;
    SourceRegistry sources;  // files the page loaded, by what the page knows of them
    MediaServer media;       // plays those files to the preview from disk
    // Files dropped on the window: the paths of the drag under way, and the
    // files handed to the page, which it fetches by token under our scheme.
    std::vector<std::string> drag_paths;
    std::map<std::string, std::string> dropped;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    std::string origin;  // "scheme://localhost"
    gint64 started_us = 0;
};

// Registers the private scheme that serves the page and answers bridge calls.
void register_scheme(Shell& shell);

// Runs a small piece of the bridge script in the page: one event.
void emit_to_page(Shell& shell, const std::string& event, const json& payload);
// Runs `done` once every event sent before it has been handled by the page.
void after_pending_events(Shell& shell, std::function<void()> done);

// Runs the page's file input through our own chooser and notes dropped files,
// so the shell knows the paths of the files the page loads.
void watch_page_files(Shell& shell);

// The path of a file handed to the page after a drop, by its token.
const std::string* dropped_file(const Shell& shell, const std::string& token);

// Platform services behind the bridge.
void choose_files(Shell& shell, const json& options, Responder respond);
void reveal_paths(const std::vector<std::string>& paths, Responder respond);
Status open_link(const std::string& link);

}  // namespace kv::gtk
