// Start-up and the window: builds the fixed configuration on its own thread,
// opens the window `main` with its web view, and runs the event loop.
#include "gtk/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "generated/app_info.hpp"
#include "gtk/drops.hpp"
#include "gtk/file_chooser.hpp"
#include "gtk/handles.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/navigation.hpp"
#include "gtk/outside_files.hpp"
#include "gtk/page_events.hpp"
#include "gtk/reveal.hpp"
#include "gtk/scheme.hpp"
#include "gtk/shell_state.hpp"
#include "lib/app/command_line.hpp"
#include "lib/app/embedded.hpp"
#include "lib/base/output_files.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/dub/dub_job.hpp"

namespace kv::gtk {
namespace {

// After the window has closed: how long the jobs get to end beyond the
// dubbing pipeline's own grace (a save's ffmpeg is killed at once), to
// remove what they left unfinished.
constexpr std::chrono::milliseconds kCloseMargin{3000};

bool automation_enabled() {
    const char* v = std::getenv("KAVRINVIDEO_AUTOMATION");
    return v && std::strcmp(v, "1") == 0;
}

// The window shell's own defaults: the application's names, and the remote
// inspector closed unless a test drives the window.
void builder_defaults(const bool automation) {
    if (!automation) {
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
}

Object<GdkPixbuf> pixbuf_from_png(const unsigned char* data, std::size_t size) {
    Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    if (!gdk_pixbuf_loader_write(loader.get(), data, size, nullptr) || !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return {};
    return Object<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

void set_window_icon(GtkWidget* window) {
    ObjectGList icons;
    for (auto pixbuf : {pixbuf_from_png(embedded::icon_32_png, embedded::icon_32_png_size),
                        pixbuf_from_png(embedded::icon_128_png, embedded::icon_128_png_size)}) {
        if (pixbuf) icons.reset(g_list_append(icons.release(), Object<GdkPixbuf>(pixbuf).release()));
    }
    if (icons) gtk_window_set_icon_list(GTK_WINDOW(window), icons.get());
}

// The view is floating until a container takes it.
WebKitWebView* create_web_view(Shell& shell, bool automation) {
    Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string bridge(embedded::bridge_script());
    // Only pages of our own scheme get the bridge.
    const std::string own_pages = shell.bundle.config.scheme + "://*/*";
    const char* allow[] = {own_pages.c_str(), nullptr};
    UserScript script(webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.page.context.get(),
                                              "user-content-manager", content.get(), "is-controlled-by-automation",
                                              automation, nullptr));

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    ApplicationInfo info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), shell->bundle.config.product_name.c_str());
    webkit_application_info_set_version(info.get(), app_info::kVersionMajor, app_info::kVersionMinor,
                                        app_info::kVersionPatch);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return static_cast<Shell*>(d)->page.view;
                     }),
                     shell);
}

// The window's title follows the page's, which names the video being edited;
// a page without a title leaves the application's own name.
void follow_page_title(Shell& shell) {
    g_signal_connect(shell.page.view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         auto& sh = *static_cast<Shell*>(data);
                         if (!sh.page.window) return;
                         const char* title = webkit_web_view_get_title(view);
                         const std::string& fallback = sh.bundle.config.windows.front().title;
                         gtk_window_set_title(GTK_WINDOW(sh.page.window), title && *title ? title : fallback.c_str());
                     }),
                     &shell);
}

// With KAVRINVIDEO_TRACE_STARTUP set, reports on standard error when the page
// has its state and has painted once (the start-up benchmark reads it).
void trace_startup(Shell& shell) {
    if (!std::getenv("KAVRINVIDEO_TRACE_STARTUP")) return;
    g_signal_connect(
        shell.page.view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
            if (event != WEBKIT_LOAD_FINISHED) return;
            webkit_web_view_call_async_javascript_function(
                view,
                "return await new Promise(r => requestAnimationFrame(() => requestAnimationFrame("
                "() => r(typeof S))));",
                -1, nullptr, nullptr, nullptr, nullptr,
                +[](GObject* source, GAsyncResult* res, gpointer d) {
                    ErrorBox error;
                    Object<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), res, error.out()));
                    Text type(value ? jsc_value_to_string(value.get()) : g_strdup("error"));
                    const double ms = (g_get_monotonic_time() - static_cast<Shell*>(d)->start.started_us) / 1000.0;
                    std::fprintf(stderr, "kavrinvideo: page interactive after %.1f ms (S: %s)\n", ms, type.get());
                },
                data);
        }),
        &shell);
}

// Answers --version and --help, and refuses what it does not know; nullopt
// when the application is to start.
std::optional<int> answer_command_line(const CommandLine& line) {
    switch (line.action) {
        case CommandLine::Action::run:
            return std::nullopt;
        case CommandLine::Action::version:
            std::cout << app_info::kName << " " << app_info::kVersion << std::endl;
            return 0;
        case CommandLine::Action::help:
            std::cout << usage_text() << std::flush;
            return 0;
        case CommandLine::Action::usage_error:
            std::cerr << "kavrinvideo: " << line.problem << "\n" << usage_text() << std::flush;
            return 2;
    }
    return 2;
}

std::string current_folder() {
    Text cwd(g_get_current_dir());
    return cwd ? cwd.get() : "";
}

Result<int> run_window_shell(Shell& shell, bool automation) {
    // Desktops pair the window with its launcher entry by this name (both
    // halves of the X11 window class, the Wayland app id): it is the entry's
    // name and its StartupWMClass. GTK's start-up would capitalise the class.
    g_set_prgname(shell.bundle.config.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return Error{ErrorCode::environment, "cannot open a display (is DISPLAY set?)"};
    gdk_set_program_class(shell.bundle.config.identifier.c_str());
    g_set_application_name(shell.bundle.config.product_name.c_str());

    shell.page.context.reset(webkit_web_context_new());
    if (automation) {
        webkit_web_context_set_automation_allowed(shell.page.context.get(), TRUE);
        g_signal_connect(shell.page.context.get(), "automation-started", G_CALLBACK(on_automation_started), &shell);
    }
    register_scheme(shell);

    const WindowSpec& spec = shell.bundle.config.windows.front();
    shell.page.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(shell.page.window, spec.label.c_str());
    gtk_window_set_title(GTK_WINDOW(shell.page.window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell.page.window), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(shell.page.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(shell.page.window), spec.resizable);
    gtk_window_set_decorated(GTK_WINDOW(shell.page.window), spec.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(shell.page.window), spec.always_on_top);
    gtk_window_set_position(GTK_WINDOW(shell.page.window), spec.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    set_window_icon(shell.page.window);
    g_signal_connect(shell.page.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Shell*>(data)->page.window = nullptr;
                         gtk_main_quit();
                     }),
                     &shell);

    shell.page.view = create_web_view(shell, automation);
    gtk_container_add(GTK_CONTAINER(shell.page.window), GTK_WIDGET(shell.page.view));
    // From here on nothing may reach the view: work still queued for the
    // main loop finds it gone.
    g_signal_connect(shell.page.view, "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Shell*>(data)->page.view = nullptr; }),
                     &shell);
    // A terminal's interrupt or a session's end closes the window as a user
    // would, so that the close below stops the jobs.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                auto& sh = *static_cast<Shell*>(data);
                if (sh.page.window) gtk_widget_destroy(sh.page.window);
                return G_SOURCE_CONTINUE;
            },
            &shell);
    }
    // window.close() from the page, or a driver closing the window.
    g_signal_connect_swapped(shell.page.view, "close", G_CALLBACK(gtk_widget_destroy), shell.page.window);
    follow_page_title(shell);
    watch_file_input(shell);
    watch_drops(shell);
    keep_page_in_place(shell.page);
    if (shell.start.video) open_start_video_when_page_loads(shell);

    trace_startup(shell);
    const std::string start = shell.page.origin + "/" + spec.start_page;
    webkit_web_view_load_uri(shell.page.view, start.c_str());
    gtk_widget_show_all(shell.page.window);
    if (spec.focused) gtk_window_present(GTK_WINDOW(shell.page.window));
    gtk_widget_grab_focus(GTK_WIDGET(shell.page.view));

    gtk_main();
    shell.page.view = nullptr;
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    const gint64 started_us = g_get_monotonic_time();
    const CommandLine line =
        parse_command_line(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), current_folder());
    if (auto answered = answer_command_line(line)) return *answered;
    const bool automation = automation_enabled();
    // 1. The window shell's defaults.
    builder_defaults(automation);

    // 2. and 3. The bridge services and the command dispatcher are bound to the
    // shell below; they only need the window once it exists.
    auto shell = std::make_unique<Shell>();
    shell->start.started_us = started_us;
    shell->start.video = line.video;
    Shell* sh = shell.get();
    EmitFn emit = [sh](const std::string& event, const json& payload) {
        run_on_main([sh, event, payload]() { emit_to_page(sh->page, event, payload); });
    };
    DesktopServices desktop{
        .choose = [sh](const ChooseOptions& options,
                       Responder respond) { choose_files(*sh, options, std::move(respond)); },
        .reveal = [](const std::vector<std::string>& paths,
                     Responder respond) { reveal_paths(paths, std::move(respond)); },
        .open_link = [](const std::string& link) { return open_link(link); },
    };
    const UserFolders folders = user_folders();
    // Part files of earlier runs that ended without tidying up; those another
    // running instance still writes are locked (or young) and stay.
    if (!folders.downloads.empty()) remove_abandoned_temporaries(folders.downloads);
    CommandDispatchFn commands =
        [context =
             CommandContext{
                 emit, shell->files.sources, shell->files.media, shell->files.frames, shell->jobs, folders, {}}](
            const std::string& name, const json& args, const FileScope& scope, Responder respond) {
            return dispatch_command(context, scope, name, args, std::move(respond));
        };

    // 4. Configuration, asset store and permission set on the configuration thread.
    auto bundle = build_on_config_thread();
    if (!bundle) {
        std::cerr << bundle.error() << std::endl;
        return 101;
    }
    shell->bundle = std::move(bundle.value());
    shell->page.origin = shell->bundle.config.scheme + "://localhost";
    shell->bridge = std::make_unique<Bridge>(shell->bundle.permissions, FileScope(folders), std::move(desktop),
                                             std::move(commands));

    // 5. Run until the window closes.
    auto status = run_window_shell(*shell, automation);
    // The window is gone: nothing may play the user's files any more.
    shell->files.media.stop();
    if (!status) {
        std::cerr << "error while running KavrinVideo application: " << status.error() << std::endl;
        std::cerr << "KavrinVideo needs a graphical display; without one, start it under Xvfb: xvfb-run -a "
                     "build/kavrinvideo"
                  << std::endl;
        return 101;
    }
    // The window is gone and the main loop has ended, so nothing the workers
    // send back reaches WebKit any more. Every job is stopped (a save's ffmpeg
    // at once, a dubbing pipeline with SIGTERM and its grace) and waited for
    // while it removes its part files. Then tidy what the shell owns, and
    // leave without running static destructors under a straggler's feet.
    shell->jobs.stop_all();
    shell->jobs.wait_idle(kDubStopGrace + kCloseMargin);
    shell->bridge.reset();
    std::fflush(nullptr);
    _exit(status.value());
}

}  // namespace kv::gtk
