/*
 * Converts subtitles between SRT text and a list of cues timed in milliseconds. Reading cuts the
 * text into blocks at blank lines, finds each block's timing line and joins the lines after it;
 * writing numbers the cues afresh from 1. The blocks are views into the caller's text, which must
 * outlive them, while the finished cues own their strings.
 */
#include "lib/dub/srt_file.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <regex>

#include "lib/base/os_error.hpp"

namespace kv {
namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

// The non-blank lines of a text, split at "\n", "\r\n" or a lone "\r";
// a blank line closes a block.
std::vector<std::vector<std::string_view>> blocks_of(std::string_view text) {
    // One block is open from the start, and a new one is added only after a filled one, so runs of
    // blank lines make no empty blocks. The last may still be empty and is dropped at the end, so
    // callers can read the first line of a block unchecked.
    std::vector<std::vector<std::string_view>> blocks(1);
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        if (blank(line)) {
            if (!blocks.back().empty()) blocks.emplace_back();
        } else {
            blocks.back().push_back(line);
        }
        if (end == text.size()) break;
        // "\r\n" is taken as one break; otherwise its "\n" would read as a blank line and close
        // the block after each line.
        at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    if (blocks.back().empty()) blocks.pop_back();
    return blocks;
}

std::int64_t field(const std::string& digits) {
    // Digits only, by the pattern; a run too long for a number counts as 0,
    // where the pipeline's reader would take it whole.
    try {
        return std::stoll(digits);
    } catch (...) {
        return 0;
    }
}

std::int64_t time_ms(const std::smatch& m, int first) {
    // "01:02:03,045" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 45 = 3723045.
    return ((field(m[first]) * 60 + field(m[first + 1])) * 60 + field(m[first + 2])) * 1000 + field(m[first + 3]);
}

}  // namespace

std::vector<SrtCue> parse_srt(std::string_view text) {
    // Groups 1 to 4 are the start time and 5 to 8 the end. The pattern is compiled once, on the
    // first call.
    static const std::regex timing(R"((\d{2,}):(\d{2}):(\d{2}),(\d+)\s*-->\s*(\d{2,}):(\d{2}):(\d{2}),(\d+))");
    // A byte order mark would otherwise stick to the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<SrtCue> cues;
    for (const auto& lines : blocks_of(text)) {
        std::size_t at = 0;
        // The number line is optional: the timing is expected on the first line, or on the second
        // when only that one has an arrow.
        if (lines[0].find("-->") == std::string_view::npos && lines.size() > 1 &&
            lines[1].find("-->") != std::string_view::npos)
            at = 1;
        const std::string line(lines[at]);
        std::smatch m;
        if (!std::regex_search(line, m, timing)) continue;
        std::string joined;
        for (std::size_t i = at + 1; i < lines.size(); ++i) {
            if (i > at + 1) joined += ' ';
            joined += lines[i];
        }
        cues.push_back(SrtCue{time_ms(m, 1), time_ms(m, 5), std::string(trimmed(joined))});
    }
    return cues;
}

std::string srt_time(std::int64_t ms) {
    char out[48];
    // Hours are not wrapped and may grow past two digits: 360000000 ms gives "100:00:00,000".
    std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms % 3600000 / 60000), static_cast<long long>(ms % 60000 / 1000),
                  static_cast<long long>(ms % 1000));
    return out;
}

std::string build_srt(const std::vector<SrtCue>& cues) {
    std::string out;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        // The separator goes before each cue but the first, so the text ends with a single line
        // break.
        if (i > 0) out += '\n';
        out += std::to_string(i + 1) + "\n" + srt_time(cues[i].start_ms) + " --> " + srt_time(cues[i].end_ms) + "\n" +
               cues[i].text + "\n";
    }
    return out;
}

Result<std::vector<SrtCue>> read_srt_file(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        // Saved at once, since later calls may change errno.
        const int err = errno;
        Error e = io_error(err);
        if (err == ENOENT) e.code = ErrorCode::not_found;
        return e;
    }
    std::string bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) bytes.append(buffer, n);
    // fread returns 0 at the end of the file and on an error alike; without this check a partly
    // read file would be parsed as whole.
    if (std::ferror(file.get())) return io_error(EIO);
    return parse_srt(bytes);
}

}  // namespace kv
