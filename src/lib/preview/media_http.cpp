/*
 * Turns the text of one request head into a method, a target and a Range value, turns that value
 * into offsets within a file, and writes the head of the answer. The functions work only on what
 * they are passed and keep no state. The caller supplies the file's size, so the head is parsed
 * first and its range only once that size is known.
 */
#include "lib/preview/media_http.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kv {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A run of decimal digits and nothing else; nothing on overflow.
std::optional<long long> whole_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars accepts a leading minus, so the sign is checked as well: in "bytes=1--5" the end
    // reads as -5 and is refused. Comparing `end` refuses trailing characters, as in "12x".
    if (ec != std::errc() || end != s.data() + s.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<MediaRequest> parse_media_request(std::string_view head) {
    std::size_t eol = head.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view request_line = head.substr(0, eol);
    const std::size_t sp1 = request_line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : request_line.find(' ', sp1 + 1);
    // This also covers a line with no space at all, since sp2 is then npos too; the last test
    // refuses an empty target.
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return std::nullopt;
    MediaRequest request;
    request.method = std::string(request_line.substr(0, sp1));
    request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    head.remove_prefix(eol + 2);
    // An eol of 0 is the blank line that ends the headers, so nothing after it is read as one.
    while ((eol = head.find("\r\n")) != std::string_view::npos && eol > 0) {
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (lower(line.substr(0, colon)) == "range") request.range = std::string(trim(line.substr(colon + 1)));
    }
    return request;
}

std::optional<ByteRange> parse_byte_range(std::string_view value, long long size) {
    if (!value.starts_with("bytes=") || value.find(',') != std::string_view::npos) return std::nullopt;
    const std::string_view spec = trim(value.substr(6));
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    ByteRange r;
    if (a.empty()) {
        const auto suffix = whole_number(b);
        if (!suffix || *suffix == 0) return std::nullopt;
        // A suffix longer than the file means the whole file: with size 200, "-500" gives 0 to 199
        // and "-50" gives 150 to 199.
        r.first = *suffix >= size ? 0 : size - *suffix;
        r.last = size - 1;
    } else {
        const auto first = whole_number(a);
        if (!first) return std::nullopt;
        r.first = *first;
        if (b.empty()) {
            r.last = size - 1;
        } else {
            const auto last = whole_number(b);
            if (!last) return std::nullopt;
            r.last = std::min(*last, size - 1);
        }
    }
    // Tested after the end is clamped: with size 1000, "900-2000" has become 900 to 999 and
    // passes, while "1000-" and "5-2" fail. For an empty file `last` is -1, so no range fits it.
    if (r.first > r.last || r.first >= size) return std::nullopt;
    return r;
}

std::string media_response_head(std::string_view status, std::string_view extra, long long length) {
    std::string head = "HTTP/1.1 ";
    head.append(status).append("\r\nConnection: close\r\nCache-Control: no-store\r\n").append(extra);
    return head.append("Content-Length: ").append(std::to_string(length)).append("\r\n\r\n");
}

std::string media_type_for(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    const std::string ext = dot == std::string_view::npos ? "" : lower(path.substr(dot + 1));
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mov") return "video/quicktime";
    if (ext == "webm") return "video/webm";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "ogv") return "video/ogg";
    return "application/octet-stream";
}

}  // namespace kv
