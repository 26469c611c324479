#pragma once
// `kaydet`: saves the page's selection into Downloads with ffmpeg (see
// export_args.hpp for the arguments, export_job.hpp for the save).
#include "lib/base/host.hpp"

namespace kv {

struct CommandContext;

// Arguments, values and the source are checked at once and a fault answered
// on this thread; the save itself runs on a worker thread of its own, which
// settles `respond`. Nothing of `context` but copies is used after return.
void start_export_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
