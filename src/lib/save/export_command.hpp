#pragma once
// `kaydet`: saves the page's selection into Downloads with ffmpeg (see
// export_args.hpp for the values, export_job.hpp for the save).
#include "lib/commands/command.hpp"

namespace kv {

// Checks the values and finds the source, then saves; a fault is answered
// before any work.
Result<json> run_export_command(const CommandCall& call);

}  // namespace kv
