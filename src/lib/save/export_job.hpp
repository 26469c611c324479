#pragma once
// Saving the editor's selection natively: ffmpeg cuts, crops, scales and
// joins the segments of the page's loaded video into one H.264 MP4 that lands
// in Downloads under a name that collides with nothing already there.
//
// Success answers {"ok": true, "name": final file name, "path": absolute
// path}. Failure answers a Turkish text without a prefix (the page adds its
// own); after any failure nothing of this save is left in Downloads.
#include <string>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/process/jobs.hpp"
#include "lib/save/export_args.hpp"
#include "lib/save/export_settings.hpp"

namespace kv {

// Numbered names go up to "base (999).ext"; beyond that the save is refused.
inline constexpr int kMaxNameNumber = 999;

// Blocks for the whole save; emits `kaydet-progress` on the calling thread.
// `args` must have passed check_export_args and `source` be the resolved path.
// Raising `stop` ends the save at once: every file it began is removed and
// the answer is a `stopped` error.
Result<json> run_export_job(const EmitFn& emit, const ExportArgs& args, const std::string& source,
                            const std::string& downloads_dir, const ExportSettings& settings,
                            const StopSignal* stop = nullptr);

}  // namespace kv
