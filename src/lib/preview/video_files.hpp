#pragma once
// Which files the editor takes as videos: the page's own rule, which the shell
// needs too, to know before the page does whether a drop will load a video.
#include <string_view>

namespace kv {

// A MIME type that begins with "video/", or else a name that ends, in any
// letter case, with one of the video endings the page accepts.
bool is_video_file(std::string_view name, std::string_view mime_type);

}  // namespace kv
