/*
 * Releases a GObject reference through run_on_main, whichever thread drops it.
 */
#include "gtk/handles.hpp"

#include "gtk/main_loop.hpp"

namespace kv::gtk::release {

void object_on_main(gpointer object) {
    run_on_main([object]() { g_object_unref(object); });
}

}  // namespace kv::gtk::release
