#pragma once
// How a save that keeps the source's picture re-encodes the frames at its
// cuts (see lossless_plan.hpp): close enough to the source that the eye cannot
// tell them from the copied frames beside them, and quickly, since the edges
// are the only frames such a save encodes.
#include <string>

namespace kv {

struct EdgeSettings {
    std::string x264_preset = "veryfast";
    std::string x265_preset = "veryfast";
    int quality = 16;  // constant rate factor, for either encoder
};

}  // namespace kv
