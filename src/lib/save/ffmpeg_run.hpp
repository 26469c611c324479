#pragma once
// Running ffmpeg for a save: its position in the output as it goes, and a
// failure in the words the page shows.
#include <functional>
#include <string>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/process/jobs.hpp"
#include "lib/save/export_settings.hpp"

namespace kv {

// Runs ffmpeg with `ffmpeg_args` to its end; `on_time` gets its position in
// the output, in seconds, as it reports it. `count_frames`: a run that reports
// writing no frame has failed, as has one that leaves `output` empty.
// Raising `stop` ends ffmpeg at once (a `stopped` error); so does a run that
// reports no progress for the settings' stall limit (a `stalled` one).
Status run_ffmpeg(const std::vector<std::string>& ffmpeg_args, const std::string& output,
                  const ExportSettings& settings, bool count_frames, const std::function<void(double)>& on_time,
                  const StopSignal* stop = nullptr);

}  // namespace kv
