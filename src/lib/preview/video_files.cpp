#include "lib/preview/video_files.hpp"

#include <cctype>
#include <string>

#include "generated/video_endings.hpp"

namespace kv {
namespace {

// The page's own list (its videoEndings block), read at build time.
using generated::kVideoEndings;

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool is_video_file(std::string_view name, std::string_view mime_type) {
    if (mime_type.starts_with("video/")) return true;
    const std::string lower = lower_ascii(name);
    for (std::string_view ending : kVideoEndings)
        if (lower.ends_with(ending)) return true;
    return false;
}

}  // namespace kv
