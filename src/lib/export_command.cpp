/*
 * Checks a save request on the calling thread, so a fault is answered at once, and leaves the
 * blocking export to a worker.
 */
#include "lib/export_command.hpp"

#include "lib/command_table.hpp"
#include "lib/export_args.hpp"
#include "lib/export_job.hpp"
#include "lib/worker.hpp"

namespace kv {

// Each early return settles `respond` itself; otherwise it moves on to run_blocking. The lambda
// holds copies of the context's members, because the worker may still run after this call has
// returned.
void start_export_command(const CommandContext& context, const json& args, Responder respond) {
    auto read = read_export_args(args);
    if (!read) return respond(read.failure());
    if (auto checked = check_export_args(read.value()); !checked) return respond(checked.failure());
    auto path = locate_source(context.sources, read.value().source);
    if (!path) return respond(path.failure());
    run_blocking(
        std::string(kExportCommand),
        [emit = context.emit, settings = context.settings.save, downloads = context.folders.downloads,
         source = std::move(path.value()),
         a = std::move(read.value())]() { return run_export_job(emit, a, source, downloads, settings); },
        std::move(respond));
}

}  // namespace kv
