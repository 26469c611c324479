#pragma once
// How a save that keeps the source's picture re-encodes the frames at its
// cuts (see lossless_plan.hpp): close enough to the source that the eye cannot
// tell them from the copied frames beside them, and quickly, since the edges
// are the only frames such a save encodes.
#include <string>

namespace kv {

// x264 runs its fastest preset with CABAC, the deblocking filter and 8x8
// transforms switched back on (a profile without them drops them again):
// measured on 1080p real footage, a third of the CPU time of "veryfast" and
// about 48 dB beside the source at this quality.
struct EdgeSettings {
    std::string x264_preset = "ultrafast";
    std::string x264_params = "cabac=1:deblock=0,0:8x8dct=1";
    std::string x265_preset = "veryfast";
    int quality = 16;  // constant rate factor, for either encoder
};

}  // namespace kv
