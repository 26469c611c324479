#pragma once
// `dalga`: how loud a loaded file's sound is along its length, drawn under the
// timeline so that speech and silence show at a glance.
//
// Takes {"source": {name, size, lastModified}} and answers
// {"rate": 100, "levels": [0…255, …]}: one level per 1/rate s, the loudest
// part of the file at 255. A file without sound answers with no levels.
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/commands/command.hpp"
#include "lib/process/jobs.hpp"
#include "lib/save/export_settings.hpp"

namespace kv {

inline constexpr int kWaveformRate = 100;

// ffmpeg decodes the first sound stream, mixed to one channel, into the mean
// magnitude of each 1/kWaveformRate s, as 32-bit floats on standard output:
// the envelope is made by ffmpeg's resampler, not by reading every sample here.
std::vector<std::string> waveform_arguments(const std::string& path);

// Raw little-endian floats to levels 0…255, scaled to the loudest.
std::vector<int> envelope_levels(std::string_view f32le);

// Runs on a worker: probes the file for sound, then decodes the envelope.
Result<json> waveform_of(const std::string& path, const ExportSettings& tools, const StopSignal* stop);

// The row `dalga`: the envelope of a file the page loaded, on the row's worker.
Result<json> run_waveform_command(const CommandCall& call);

}  // namespace kv
