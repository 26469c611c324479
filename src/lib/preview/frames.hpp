#pragma once
// `kareler`: small pictures of a loaded file's frames, drawn in a strip along
// the timeline.
//
// {"source": {name, size, lastModified}} asks for the overview: key frames
// only (the decoder skips every other frame), at most kOverviewFrames of them
// spread over the length. With "times": [seconds, …] (at most
// kMaxExactFrames) it asks for the frame shown at each of those times, for a
// strip zoomed in beyond what the key frames cover; with "keys": true as well,
// for the key frame at or before each time instead, which costs one decoded
// frame each: the strip in view at once, before a long file's overview pass
// has gone through it.
//
// While the overview's pass goes through a long file, the key frames made so
// far go to the page as they come, in the event `kareler-progress`
// ({"job": the call's job, "frames": […]}), so the strip fills from the left.
//
// Answers {"frames": [{"t": seconds, "src": "/__kare/…"}, …]} in time order;
// the page loads each picture from its `src` through the private scheme. A
// time past the end has no frame and is left out. Frames are kept in the
// frame cache (frame_cache.hpp), so a file seen before answers at once.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/host.hpp"
#include "lib/base/result.hpp"
#include "lib/commands/command.hpp"
#include "lib/preview/frame_cache.hpp"
#include "lib/process/jobs.hpp"
#include "lib/save/export_settings.hpp"

namespace kv {

inline constexpr int kFrameHeight = 72;  // pixels: twice the strip's height, for sharp HiDPI screens
inline constexpr int kOverviewFrames = 300;
inline constexpr int kMaxExactFrames = 64;
inline constexpr std::string_view kFramesProgressEvent = "kareler-progress";

// Frames ({"t", "src"} objects) as an overview pass makes them.
using FramesMade = std::function<void(const json& frames)>;

// One pass over the file decoding its key frames only, each one at least
// `spacing` seconds after the last one kept scaled to kFrameHeight and
// written to `folder` as "k<milliseconds>.jpg".
std::vector<std::string> overview_arguments(const std::string& path, double spacing, const std::string& folder);

// The key frame at or before `seconds`, scaled, written to `folder` as
// "k<milliseconds>.jpg".
std::vector<std::string> key_frame_arguments(const std::string& path, double seconds, const std::string& folder);

// The frame shown at `seconds`, scaled, as one JPEG written to `out`.
std::vector<std::string> exact_frame_arguments(const std::string& path, double seconds, const std::string& out);

// Both run on a worker and stop at `stop`.
Result<json> overview_frames(const std::string& path, const FrameFolder& folder, const ExportSettings& tools,
                             const StopSignal* stop, const FramesMade& made = {});
Result<json> exact_frames(const std::string& path, const FrameFolder& folder, const std::vector<double>& times,
                          const ExportSettings& tools, const StopSignal* stop);
Result<json> key_frames_at(const std::string& path, const FrameFolder& folder, const std::vector<double>& times,
                           const ExportSettings& tools, const StopSignal* stop);

// The row `kareler`.
Result<json> run_frames_command(const CommandCall& call);

}  // namespace kv
