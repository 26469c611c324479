#pragma once
// The dubbing job: installs the pipeline script in the user's support folder,
// runs it with Python 3, streams every line it prints to the page as a
// `dublaj-progress` event and answers with the files the run made.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// put in scripts and interpreters of their own.
struct DubJobSettings {
    std::string_view script;  // written to "dub.py" byte for byte
    // Tried in order: an entry with a slash is taken when something exists at
    // that path (whether it can run is left to the start); a bare name is
    // taken as it is and looked up through the child's PATH.
    std::vector<std::string> interpreters;
    std::string path_value;  // the child's PATH
    std::chrono::milliseconds stop_grace = kDubStopGrace;
};

DubJobSettings production_dub_settings();

// What one run is asked to do.
struct DubRequest {
    std::string video;
    std::string voice;
    std::string model;
    bool burn = false;
    // End once both subtitle files are written, answering with their cues
    // for the user to review.
    bool review = false;
    // Voice the Turkish SRT beside the video as it stands, without
    // transcribing and translating again.
    bool reuse = false;
    // The reviewed Turkish texts, one per cue: they replace the texts of the
    // Turkish SRT beside the video, timings kept, and the run voices that.
    std::optional<std::vector<std::string>> texts;
};

// The video path less its last extension: where the run's files are named from.
std::string dub_stem(const std::string& video);

// The files a successful run has written, derived from the arguments alone.
std::vector<std::string> dub_outputs(const std::string& video, const std::string& voice);
std::vector<std::string> dub_outputs(const DubRequest& request);

// The pipeline's command line after the script's path.
std::vector<std::string> dub_script_arguments(const DubRequest& request);

// Blocks for the whole run; emits one event per line of the script's standard
// output, in order, on the calling thread. Answers {"ok": true, "outputs": [...]},
// with "segments" (see review_segments) for a review, or the error text for
// the page. Raising `stop` ends the pipeline (see kDubStopGrace) and the run
// with a `stopped` error whose text is the pipeline's own last words.
Result<json> run_dub_job(const EmitFn& emit, const DubRequest& request, const DubJobSettings& settings,
                         const StopSignal* stop = nullptr);

// Writes the pipeline into the user's support folder, as every run does
// first; answers the path it runs from.
Result<std::string> install_pipeline(const DubJobSettings& settings);

// The Python that runs the pipeline: the first of the settings' candidates
// that is there.
std::string pipeline_interpreter(const DubJobSettings& settings);

// What a failed run answers with: the tail of its standard error, unchanged,
// unless the tail holds nothing but white space.
std::string dub_failure_text(std::string_view stderr_text);

}  // namespace kv
