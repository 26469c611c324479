#pragma once
// A save of more segments than one ffmpeg run takes (see kExportBatchSize).
#include <string>

#include "lib/base/output_files.hpp"
#include "lib/base/result.hpp"
#include "lib/save/export_args.hpp"
#include "lib/save/export_progress.hpp"
#include "lib/save/export_settings.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {

// Writes the segments batch after batch into part files beside `output`, then
// joins the parts into `output` (see join_arguments for how the sound stays
// with the picture).
Status export_in_batches(const ExportArgs& args, const MediaInfo& info, const std::string& source,
                         const TemporaryFile& output, const ExportSettings& settings, ExportProgress& progress,
                         const StopSignal* stop = nullptr);

}  // namespace kv
