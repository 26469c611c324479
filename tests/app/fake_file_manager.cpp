// Stands in for the desktop's file manager on a private session bus: answers
// org.freedesktop.FileManager1.ShowItems and writes each call's URIs to a file.
//   fake_file_manager LOG_FILE
#include <gio/gio.h>

#include <cstdio>

// The argument types here, an array of strings and a string, must agree with the format on_call
// unpacks.
static const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Set in main before the loop starts, as on_call reads it from here and not from its user data.
static const char* g_log_path;

static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (g_strcmp0(method, "ShowItems") == 0) {
        GVariantIter* iter;
        const gchar* startup;
        // The "&s" borrows the string from `params`, so only the iterator has to be freed.
        g_variant_get(params, "(as&s)", &iter, &startup);
        // Opened for appending and closed again within each call, so the lines are in the file
        // before the caller gets its reply. If it cannot be opened, the URIs are still walked and
        // the call is still answered.
        FILE* f = std::fopen(g_log_path, "a");
        const gchar* uri;
        while (g_variant_iter_next(iter, "&s", &uri))
            if (f) std::fprintf(f, "%s\n", uri);
        if (f) std::fclose(f);
        g_variant_iter_free(iter);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    g_log_path = argv[1];
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    // Static, so that the callbacks below can use it without capturing; only lambdas without
    // captures convert to the C function pointers GLib takes.
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, gpointer data) {
            // Done once the bus is connected but before the name is owned, so that a caller who
            // sees the name finds the object already there.
            g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1",
                                              static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable, nullptr,
                                              nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            // Output to a pipe is buffered, so without the flush a waiting test would not see
            // "ready".
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { std::_Exit(1); }, info, nullptr);
    g_main_loop_run(loop);
    return 0;
}
