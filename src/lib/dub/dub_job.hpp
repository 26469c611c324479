#pragma once
// One run of the dubbing pipeline: installs it in the application's data
// folder, runs it with Python 3, passes every progress line it prints on as a
// `dublaj-progress` event, and answers with what its last line, the result
// line, says. The pipeline alone reads and writes the subtitle files and
// names its outputs; the shell only passes on what it reports.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/environment.hpp"
#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/process/jobs.hpp"

namespace kv {

inline constexpr std::string_view kDubProgressEvent = "dublaj-progress";
inline constexpr std::string_view kDubUnknownFailure = "Dublaj başarısız (bilinmeyen hata)";
// A stopped run that left no words of its own (stopped before it started, or
// killed once its grace was over).
inline constexpr std::string_view kDubStopped = "Dublaj durduruldu";
inline constexpr std::size_t kDubErrorTailChars = 600;
// A stopped run's pipeline gets SIGTERM and this long to clean up after
// itself (it removes its temporary files) before SIGKILL.
inline constexpr std::chrono::milliseconds kDubStopGrace{5000};

// What the job runs with. The program uses production_dub_settings(); tests
// put in pipelines and interpreters of their own.
struct DubJobSettings {
    std::string_view script;  // the pipeline, written to "dub.pyz" byte for byte
    // Tried in order: an entry with a slash is taken when something exists at
    // that path (whether it can run is left to the start); a bare name is
    // taken as it is and looked up through the child's PATH.
    std::vector<std::string> interpreters;
    std::string path_value;  // the child's PATH (see program_path.hpp)
    std::string temp_root;   // where a job makes its private folder
    std::chrono::milliseconds stop_grace = kDubStopGrace;
};

DubJobSettings production_dub_settings();

// Blocks for the whole run. `args` is the pipeline's command line after its
// own path. Emits one event per progress line of its standard output, in
// order, on the calling thread (none when `emit` is empty), and answers with
// the `result` object of its result line ({"result": {...}}), which is never
// emitted. A run that fails answers the tail of its standard error (see
// dub_failure_text); one that ends well without a result line, the unknown
// failure. Raising `stop` ends the pipeline (see kDubStopGrace) and the run
// with a `stopped` error whose text is the pipeline's own last words.
Result<json> run_pipeline(const EmitFn& emit, const std::vector<std::string>& args, const DubJobSettings& settings,
                          const StopSignal* stop = nullptr);

// Where the pipeline is installed: "$XDG_DATA_HOME/kavrinvideo", by default
// "~/.local/share/kavrinvideo". HOME must be set and valid UTF-8 unless
// XDG_DATA_HOME names an absolute folder.
Result<std::string> pipeline_folder(const GetEnvFn& env);

// What a failed run answers with: the tail of its standard error, unchanged,
// unless the tail holds nothing but white space.
std::string dub_failure_text(std::string_view stderr_text);

}  // namespace kv
