#pragma once
// The little HTTP the media server speaks: it reads one request head and
// answers with one response, byte ranges included, then closes.
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct MediaRequest {
    std::string method;  // "GET"
    std::string target;  // "/<token>"
    std::string range;   // the Range header's value; empty when there is none
};

// A request head up to and including its blank line; nothing when the first
// line is not "METHOD TARGET VERSION".
std::optional<MediaRequest> parse_media_request(std::string_view head);

struct ByteRange {
    long long first = 0;
    long long last = 0;  // inclusive
};

// "bytes=A-B", "bytes=A-" or "bytes=-N" against a file of `size` bytes;
// nothing for any other form (several ranges, garbage) or a range that starts
// beyond the end.
std::optional<ByteRange> parse_byte_range(std::string_view value, long long size);

// A response head that closes the connection after `length` bytes of body;
// `extra` holds further header lines, each ending in "\r\n".
std::string media_response_head(std::string_view status, std::string_view extra, long long length);

// The type the player is told, from the file name's extension.
std::string media_type_for(std::string_view path);

}  // namespace kv
