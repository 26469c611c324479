#pragma once
// The pipeline's settings tasks (the speech models, the services' keys): the
// same program a dubbing run starts, given an option instead of a video. A
// task ends, on success, with one result line `{"result": {...}}` on standard
// output; the lines before it are progress, one JSON object each.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/dub/dub_job.hpp"
#include "lib/process/jobs.hpp"

namespace kv {

inline constexpr std::string_view kTaskUnknownFailure = "İşlem başarısız (bilinmeyen hata)";
inline constexpr std::string_view kTaskStopped = "Durduruldu.";

struct PipelineTask {
    std::vector<std::string> args;  // after the pipeline's path
    // Each progress line that is a JSON object, as it comes; other lines are
    // passed over.
    std::function<void(const json& line)> on_progress;
    // Raising it ends the task (see kDubStopGrace) with a `stopped` error.
    const StopSignal* stop = nullptr;
};

// Installs the pipeline and runs the task to its end. Answers the object of
// its result line; a failed task (`program_failed`) the tail of its standard
// error, where the pipeline says what went wrong; a stopped one a `stopped`
// error with the pipeline's last words.
Result<json> run_pipeline_task(const PipelineTask& task, const DubJobSettings& settings);

// The object of a result line, when `line` is one.
std::optional<json> result_of(std::string_view line);

}  // namespace kv
