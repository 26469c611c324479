#pragma once
// Running a save that keeps the source's picture as it is coded (see
// lossless_plan.hpp for what is copied and what is encoded again).
//
// Every file it makes on the way lies beside `output` as one of its hidden
// siblings and is gone when it returns; a stop ends whichever ffmpeg runs.
#include <optional>
#include <string>

#include "lib/save/export_args.hpp"
#include "lib/save/export_progress.hpp"
#include "lib/save/export_settings.hpp"
#include "lib/base/host.hpp"
#include "lib/process/jobs.hpp"
#include "lib/save/media_probe.hpp"
#include "lib/base/output_files.hpp"
#include "lib/base/result.hpp"

namespace kv {

struct LosslessOutcome {
    bool written = false;  // `output` holds the finished file
    std::string refusal;   // otherwise: why the picture must be encoded anew
};

// Writes the save into `output` when copying gives a correct file, and says
// why not otherwise, in the words the user sees; a save that cannot be
// copied leaves `output` as it found it. Failures (ffmpeg failing, a stop)
// are errors. `progress` is made here, once the work is known, and shows how
// far it got should the picture then have to be encoded anew.
Result<LosslessOutcome> save_lossless(const EmitFn& emit, const ExportArgs& args, const MediaInfo& info,
                                      const std::string& source, const TemporaryFile& output,
                                      const ExportSettings& settings, std::optional<ExportProgress>& progress,
                                      const StopSignal* stop = nullptr);

// Why a save of this source re-encodes whatever the page chooses, or nothing:
// its codec, container, picture, the encoders at hand, and key frames that
// later frames refer across (judged from the first seconds).
Result<std::optional<std::string>> lossless_source_check(const std::string& source, const MediaInfo& info,
                                                         const ExportSettings& settings,
                                                         const StopSignal* stop = nullptr);

}  // namespace kv
