#pragma once
// The dubbing job: installs the pipeline script in the user's support folder,
// runs it with Python 3, streams every line it prints to the page as a
// `dublaj-progress` event and answers with the files the run made.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/host.hpp"
#include "lib/jobs.hpp"
#include "lib/result.hpp"

namespace kv {

inline constexpr std::string_view kDubProgressEvent = "dublaj-progress";
inline constexpr std::string_view kDubUnknownFailure = "Dublaj başarısız (bilinmeyen hata)";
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

// The files a successful run has written, derived from the arguments alone.
std::vector<std::string> dub_outputs(const std::string& video, const std::string& voice);

// Blocks for the whole run; emits one event per line of the script's standard
// output, in order, on the calling thread. Answers {"ok": true, "outputs": [...]}
// or the error text for the page. Raising `stop` ends the pipeline (see
// kDubStopGrace) and the run with a `stopped` error.
Result<json> run_dub_job(const EmitFn& emit, const std::string& video, const std::string& voice,
                         const std::string& model, bool burn, const DubJobSettings& settings,
                         const StopSignal* stop = nullptr);

// What a failed run answers with: the tail of its standard error, unchanged,
// unless the tail holds nothing but white space.
std::string dub_failure_text(std::string_view stderr_text);

}  // namespace kv
