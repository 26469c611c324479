/*
 * Pairs the cues of the two subtitle files for review and writes the reviewed texts back into the
 * Turkish one. Both ways go through read_translation, so a missing Turkish file gets the same
 * message whether reading or writing. Nothing is kept between the calls: the write reads the file
 * again and matches texts to cues by position, which is why the counts must agree.
 */
#include "lib/dub/dub_review.hpp"

#include <sys/stat.h>

#include <map>
#include <utility>

#include "lib/base/output_files.hpp"
#include "lib/base/text.hpp"
#include "lib/dub/dub_job.hpp"
#include "lib/dub/srt_file.hpp"

namespace kv {
namespace {

// Never empty, so it can be joined with a file name: "a.srt" gives ".", "/a.srt" gives "/",
// "/v/a.srt" gives "/v".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

Result<std::vector<SrtCue>> read_translation(const std::string& path) {
    auto cues = read_srt_file(path);
    // A missing file is told apart from an unreadable one: the first means there is no translation
    // yet, the second carries the system's reason.
    if (!cues && cues.error_code() == ErrorCode::not_found)
        return Error{ErrorCode::not_found, "Türkçe altyazı yok: " + path};
    if (!cues) return cues.failure().prefixed("Türkçe altyazı okunamadı: ");
    return cues;
}

}  // namespace

std::string source_srt_path(const std::string& video) { return dub_stem(video) + ".orijinal.srt"; }
std::string turkish_srt_path(const std::string& video) { return dub_stem(video) + ".turkce.srt"; }

std::optional<std::string> existing_translation(const std::string& video) {
    const std::string path = turkish_srt_path(video);
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; a folder of that name does
    // not.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return path;
}

Result<json> review_segments(const std::string& video) {
    auto turkish = read_translation(turkish_srt_path(video));
    if (!turkish) return turkish.failure();
    // A missing or unreadable source SRT only leaves the source column empty.
    std::map<std::pair<std::int64_t, std::int64_t>, std::string> source;
    // try_emplace keeps the first of several source cues with the same times; later ones are
    // dropped.
    if (auto cues = read_srt_file(source_srt_path(video)))
        for (auto& cue : cues.value()) source.try_emplace({cue.start_ms, cue.end_ms}, std::move(cue.text));
    json segments = json::array();
    for (const auto& cue : turkish.value()) {
        // Both times must match exactly: a Turkish cue at 1000–2500 finds nothing in a source cue
        // at 1000–2501, and its `text` stays "".
        const auto found = source.find({cue.start_ms, cue.end_ms});
        // Files edited by hand may hold bytes that are not UTF-8; JSON may not.
        segments.push_back({{"start", cue.start_ms},
                            {"end", cue.end_ms},
                            {"text", utf8_lossy(found == source.end() ? std::string() : found->second)},
                            {"tr", utf8_lossy(cue.text)}});
    }
    return segments;
}

// Each break or control character becomes one space and inner runs are kept: "Bir\r\niki\n" turns
// into "Bir  iki", with two spaces inside and the last one trimmed.
std::string cue_line(std::string_view text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Compared as unsigned: where char is signed, the bytes of letters such as "ş" would be
        // negative and pass for control characters.
        const auto u = static_cast<unsigned char>(text[i]);
        // Line breaks of every kind the pipeline's reader knows (NEL, and the
        // line and paragraph separators) and the other control characters
        // become spaces.
        if (u < 0x20 || u == 0x7F) {
            line += ' ';
        } else if (text.compare(i, 2, "\xC2\x85") == 0) {
            line += ' ';
            // The loop's own step covers the first byte; this skips the rest of the sequence, so
            // no stray continuation byte is copied.
            i += 1;
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            line += ' ';
            i += 2;
        } else {
            line += text[i];
        }
    }
    const auto first = line.find_first_not_of(' ');
    // A text of nothing but spaces and breaks ends up empty; its cue is still kept, with its
    // times.
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

Status write_edited_translation(const std::string& video, const std::vector<std::string>& texts) {
    const std::string path = turkish_srt_path(video);
    auto cues = read_translation(path);
    if (!cues) return cues.failure();
    // Checked before anything is written: texts are matched by position alone, so one missing text
    // would shift every later one onto the wrong cue.
    if (cues.value().size() != texts.size())
        return Error{ErrorCode::invalid_argument, "Düzenlenen metin sayısı (" + std::to_string(texts.size()) +
                                                      ") Türkçe altyazıdaki segment sayısını (" +
                                                      std::to_string(cues.value().size()) + ") tutmuyor: " + path};
    for (std::size_t i = 0; i < texts.size(); ++i) cues.value()[i].text = cue_line(texts[i]);
    // Made in the target's own folder, since a rename cannot cross file systems.
    auto temporary = TemporaryFile::create(folder_of(path), name_of(path));
    if (!temporary) return temporary.failure().prefixed("Türkçe altyazı yazılamadı: ");
    if (auto written = temporary.value().write(build_srt(cues.value())); !written)
        return written.failure().prefixed("Türkçe altyazı yazılamadı: ");
    // Closed before the rename, so that an error reported only on closing leaves the old
    // translation in place.
    if (auto closed = temporary.value().close(); !closed)
        return closed.failure().prefixed("Türkçe altyazı yazılamadı: ");
    if (auto placed = temporary.value().replace(path); !placed)
        return placed.failure().prefixed("Türkçe altyazı yazılamadı: ");
    return ok_status();
}

}  // namespace kv
