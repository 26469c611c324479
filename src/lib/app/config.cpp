/*
 * Puts together the fixed settings, the built-in assets and the permissions, and can do so on a
 * thread with a larger stack. The caller waits for that thread, so the bundle passes through a
 * plain struct on the caller's stack without a lock.
 */
#include "lib/app/config.hpp"

#include <pthread.h>

#include <memory>

#include "generated/app_info.hpp"
#include "lib/base/os_error.hpp"

namespace kv {

AppConfig builtin_config() {
    AppConfig c;
    c.product_name = std::string(app_info::kName);
    c.identifier = std::string(app_info::kIdentifier);
    c.scheme = "kavrin";
    c.windows.push_back(WindowSpec{
        .label = "main",
        .start_page = "index.html",
        .title = "KavrinVideo",
        .width = 1280,
        .height = 820,
        .min_width = 900,
        .min_height = 640,
        .resizable = true,
        .focused = true,
        .decorations = true,
        .always_on_top = false,
        .centered = false,
    });
    return c;
}

StartupBundle build_startup_bundle() {
    return StartupBundle{builtin_config(), builtin_assets(), builtin_permissions()};
}

namespace {
struct ThreadOutput {
    std::unique_ptr<StartupBundle> bundle;
};

// An exception leaving a thread's start function would end the process, so it is caught here and
// turned into an empty bundle, which the caller reports as an error.
void* config_thread_main(void* arg) {
    auto* out = static_cast<ThreadOutput*>(arg);
    try {
        out->bundle = std::make_unique<StartupBundle>(build_startup_bundle());
    } catch (...) {
        out->bundle.reset();
    }
    return nullptr;
}
}  // namespace

Result<StartupBundle> build_on_config_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
    ThreadOutput out;
    pthread_t thread;
    // The pthread calls return their error number instead of setting errno, so one variable
    // carries the first failure to the check below.
    if (rc == 0) rc = pthread_create(&thread, &attr, config_thread_main, &out);
    pthread_attr_destroy(&attr);
    if (rc != 0) return Error{ErrorCode::internal, "unable to create thread with 8MiB stack: " + os_error_text(rc)};
    // The thread writes into `out`, so it must have ended before `out` is read or goes out of
    // scope.
    pthread_join(thread, nullptr);
    if (!out.bundle)
        return Error{
            ErrorCode::internal,
            "failed to build the application configuration: the configuration thread panicked during creation"};
    return std::move(*out.bundle);
}

}  // namespace kv
