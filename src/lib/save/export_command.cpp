#include "lib/save/export_command.hpp"

#include "lib/commands/command_table.hpp"
#include "lib/commands/stop_command.hpp"
#include "lib/process/worker.hpp"
#include "lib/save/export_args.hpp"
#include "lib/save/export_job.hpp"

namespace kv {

void start_export_command(const CommandContext& context, const json& args, Responder respond) {
    auto read = read_export_args(args);
    if (!read) return respond(read.failure());
    auto job_name = read_job_name(ArgumentReader::for_command(args, kExportCommand));
    if (!job_name) return respond(job_name.failure());
    if (auto checked = check_export_args(read.value()); !checked) return respond(checked.failure());
    auto path = locate_source(context.sources, read.value().source);
    if (!path) return respond(path.failure());
    auto job = context.jobs.begin(job_name.value());
    if (!job) return respond(job.failure());
    // The job leaves the registry when the worker lets go of it, after the
    // save has removed whatever it left unfinished.
    run_blocking(
        std::string(kExportCommand),
        [emit = context.emit, settings = context.settings.save, downloads = context.folders.downloads,
         source = std::move(path.value()), a = std::move(read.value()), job = std::move(job.value())]() {
            return run_export_job(emit, a, source, downloads, settings, &job->stop_signal());
        },
        std::move(respond));
}

}  // namespace kv
