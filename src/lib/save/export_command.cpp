/*
 * Carries out one save call: the arguments are read and checked before the source is looked up, so
 * a bad value is refused first, and the export job's result is returned as it comes.
 */
#include "lib/save/export_command.hpp"

#include "lib/save/export_args.hpp"
#include "lib/save/export_job.hpp"

namespace kv {

Result<json> run_export_command(const CommandCall& call) {
    const ExportArgs args = export_args_of(call.args);
    if (auto checked = check_export_args(args); !checked) return checked.failure();
    const CommandContext& context = call.context;
    auto source = locate_source(context.sources, args.source);
    if (!source) return source.failure();
    return run_export_job(context.emit, args, source.value(), context.folders.downloads, context.settings.save,
                          call.stop);
}

}  // namespace kv
