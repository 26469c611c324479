/*
 * Builds argument lists for ffprobe and ffmpeg and turns what they print into typed facts; nothing
 * here starts a program or keeps state. Small helpers read one JSON member each and give an empty
 * text or nullopt when it is missing or malformed. The parsers above them decide whether that
 * means a default, a dropped item or a failed parse. packet_probe_arguments and
 * piece_probe_arguments both feed parse_packets, frame_probe_arguments feeds parse_frames, and
 * encoder_list_arguments feeds parse_encoder_names.
 */
#include "lib/save/lossless_facts.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "lib/base/text.hpp"
#include "lib/save/probe_json.hpp"

namespace kv {
namespace {

using json = nlohmann::json;

std::string text_in(const json& object, const char* key) {
    const json* value = probe_member(object, key);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// ffprobe writes some numbers as strings, others as numbers.
std::optional<std::int64_t> integer_in(const json& object, const char* key) {
    const json* value = probe_member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    std::int64_t parsed = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text has to be a number: "12abc" gives nothing rather than 12, and so does a value
    // too large for 64 bits.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return parsed;
}

// "0.021333" as whole microseconds, without going through a binary fraction.
std::optional<std::int64_t> microseconds_in(const json& object, const char* key) {
    const std::string text = text_in(object, key);
    if (text.empty()) return std::nullopt;
    std::size_t at = 0;
    bool negative = false;
    if (text[at] == '-') {
        negative = true;
        ++at;
    }
    std::int64_t whole = 0, fraction = 0;
    int digits = 0;
    const std::size_t dot = text.find('.', at);
    const std::size_t whole_end = dot == std::string::npos ? text.size() : dot;
    // At least one digit place must stand before the dot, so "-" and ".5" are turned down.
    if (whole_end == at) return std::nullopt;
    if (std::from_chars(text.data() + at, text.data() + whole_end, whole).ec != std::errc()) return std::nullopt;
    if (dot != std::string::npos) {
        for (std::size_t k = dot + 1; k < text.size(); ++k) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
            // Digits after the sixth are still checked but add nothing, so the value is cut, not
            // rounded: "1.0213339" gives 1021333.
            if (digits < 6) {
                fraction = fraction * 10 + (text[k] - '0');
                ++digits;
            }
        }
    }
    // Short fractions are filled up to six places: "0.5" has read 5 so far and becomes 500000.
    while (digits < 6) {
        fraction *= 10;
        ++digits;
    }
    const std::int64_t us = whole * 1'000'000 + fraction;
    // The sign goes on last because the whole part may be 0, which cannot carry it: "-0.5" gives
    // -500000.
    return negative ? -us : us;
}

// "1/90000" gives num 1 and den 90000. Zero or negative parts count as unreadable, since ticks are
// later multiplied by num and divided by den.
std::optional<TimeBase> time_base_in(const json& stream) {
    const std::string text = text_in(stream, "time_base");
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    TimeBase tb;
    if (std::from_chars(text.data(), text.data() + slash, tb.num).ec != std::errc()) return std::nullopt;
    if (std::from_chars(text.data() + slash + 1, text.data() + text.size(), tb.den).ec != std::errc())
        return std::nullopt;
    if (tb.num <= 0 || tb.den <= 0) return std::nullopt;
    return tb;
}

// "unknown", "N/A" and "0:1" all mean that nothing was said.
std::string said(std::string value) {
    if (value == "unknown" || value == "N/A" || value == "unspecified") return {};
    return value;
}

// Reads a stream and a decoded frame alike, as ffprobe names these members the same in both, so
// the two results can be compared field by field. A missing size becomes 0.
PictureFormat picture_in(const json& item) {
    PictureFormat p;
    p.width = integer_in(item, "width").value_or(0);
    p.height = integer_in(item, "height").value_or(0);
    p.pixel_format = said(text_in(item, "pix_fmt"));
    p.aspect = said(text_in(item, "sample_aspect_ratio"));
    // A stream that says "0:1" and a frame that says "1:1" end up with the same text.
    if (p.aspect.empty() || p.aspect == "0:1") p.aspect = "1:1";
    p.color_range = said(text_in(item, "color_range"));
    p.color_space = said(text_in(item, "color_space"));
    p.color_transfer = said(text_in(item, "color_transfer"));
    p.color_primaries = said(text_in(item, "color_primaries"));
    return p;
}

// Looks for ffprobe's own "index" member instead of the place in the array. The pointer leads into
// `doc`, which must outlive it.
const json* stream_with_index(const json& doc, int index) {
    const json* streams = probe_member(doc, "streams");
    if (streams == nullptr || !streams->is_array()) return nullptr;
    for (const auto& s : *streams)
        if (integer_in(s, "index") == index) return &s;
    return nullptr;
}

Error unreadable(std::string text) { return Error{ErrorCode::source_unreadable, std::move(text)}; }

// A window reaching back before zero, say from -1.5, starts at 0 instead.
std::string seconds_text(double seconds) { return decimal(std::max(seconds, 0.0), 6); }

}  // namespace

Result<SourceFacts> parse_source_facts(const std::string& probe_json, const MediaInfo& info) {
    // With exceptions switched off, broken text comes back as a discarded value, which the next
    // line tests for.
    const json doc = json::parse(probe_json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return unreadable("kaynak video okunamadı: ffprobe çıktısı anlaşılamadı");
    SourceFacts facts;
    if (const json* format = probe_member(doc, "format")) {
        facts.container = text_in(*format, "format_name");
        // "N/A" or no start time at all puts the page's clock at 0.
        facts.start_time_us = microseconds_in(*format, "start_time").value_or(0);
    }
    const json* video = stream_with_index(doc, info.video_stream);
    if (video == nullptr) return unreadable("kaynak video okunamadı: görüntü akışı bulunamadı");
    VideoFacts& v = facts.video;
    v.index = info.video_stream;
    v.codec = text_in(*video, "codec_name");
    v.profile = text_in(*video, "profile");
    v.level = static_cast<int>(integer_in(*video, "level").value_or(0));
    v.field_order = said(text_in(*video, "field_order"));
    // time_base_in never returns 0/0 itself, so this value keeps an unreadable time base apart
    // from a real one.
    v.time_base = time_base_in(*video).value_or(TimeBase{0, 0});
    v.picture = picture_in(*video);
    if (info.audio_stream) {
        // A chosen sound stream that is not in the listing leaves `audio` empty without an error,
        // and the save then treats the source as silent.
        if (const json* audio = stream_with_index(doc, *info.audio_stream))
            facts.audio = AudioFacts{*info.audio_stream, text_in(*audio, "codec_name"),
                                     time_base_in(*audio).value_or(TimeBase{1, 1})};
    }
    return facts;
}

// Each window becomes from%to, with commas between them. No stream is selected, because planning
// needs sound packets as well as picture packets. The "file:" in front keeps a path with a colon
// from being read as a protocol.
std::vector<std::string> packet_probe_arguments(const std::string& path, const std::vector<TimeWindow>& windows) {
    std::string intervals;
    for (const auto& w : windows) {
        if (!intervals.empty()) intervals += ",";
        intervals += seconds_text(w.from) + "%" + seconds_text(w.to);
    }
    return {"-v",
            "error",
            "-print_format",
            "json=c=1",
            "-read_intervals",
            intervals,
            "-show_entries",
            "packet=stream_index,pts,dts,duration,flags",
            "file:" + path};
}

Result<std::vector<Packet>> parse_packets(const std::string& probe_json) {
    const json doc = json::parse(probe_json, nullptr, false);
    const json* list = doc.is_discarded() ? nullptr : probe_member(doc, "packets");
    if (list == nullptr || !list->is_array()) {
        // A window past the last packet lists nothing at all.
        if (!doc.is_discarded() && doc.is_object()) return std::vector<Packet>{};
        return unreadable("kaynak video okunamadı: ffprobe'un paket listesi anlaşılamadı");
    }
    std::vector<Packet> packets;
    packets.reserve(list->size());
    for (const auto& item : *list) {
        const auto stream = integer_in(item, "stream_index");
        const auto pts = integer_in(item, "pts");
        const auto dts = integer_in(item, "dts");
        if (!stream || !pts || !dts) continue;
        // ffprobe's flags text holds a K for a key frame, as in "K__". A missing duration only
        // becomes 0, because pts and dts are enough to place the packet.
        packets.push_back(Packet{static_cast<int>(*stream), *pts, *dts, integer_in(item, "duration").value_or(0),
                                 text_in(item, "flags").find('K') != std::string::npos});
    }
    return packets;
}

std::vector<std::string> frame_probe_arguments(const std::string& path, int video_index,
                                               const std::vector<double>& times) {
    std::string intervals;
    for (const double t : times) {
        if (!intervals.empty()) intervals += ",";
        // The part after % ends each interval after one packet, so times 2 and 8 decode two
        // pictures, not the stretch between them. Selecting the video stream keeps a sound packet
        // from being the one counted.
        intervals += seconds_text(t) + "%+#1";
    }
    return {"-v",
            "error",
            "-print_format",
            "json=c=1",
            "-select_streams",
            std::to_string(video_index),
            "-read_intervals",
            intervals,
            "-show_entries",
            "frame=width,height,pix_fmt,sample_aspect_ratio,color_range,color_space,color_transfer,color_primaries",
            "file:" + path};
}

Result<std::vector<PictureFormat>> parse_frames(const std::string& probe_json) {
    const json doc = json::parse(probe_json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return unreadable("kaynak video okunamadı: ffprobe'un kare bilgisi anlaşılamadı");
    std::vector<PictureFormat> frames;
    // A missing list gives an empty result, not an error, so there may be fewer formats than times
    // asked for.
    if (const json* list = probe_member(doc, "frames"); list != nullptr && list->is_array())
        for (const auto& item : *list) frames.push_back(picture_in(item));
    return frames;
}

// Asks for the same members as packet_probe_arguments but over the whole file, so parse_packets
// can read this output too.
std::vector<std::string> piece_probe_arguments(const std::string& path) {
    return {"-v",          "error",         "-print_format",
            "json=c=1",    "-show_entries", "packet=stream_index,pts,dts,duration,flags",
            "file:" + path};
}

std::vector<std::string> encoder_list_arguments() { return {"-nostdin", "-hide_banner", "-v", "error", "-encoders"}; }

// Lines such as " V....D libx264              libx264 H.264 / AVC …", after
// a legend that ends in a line of dashes.
std::vector<std::string> parse_encoder_names(const std::string& listing) {
    std::vector<std::string> names;
    // A listing without any dashes has no legend to skip, so its lines are read from the first one
    // on.
    bool past_legend = listing.find("------") == std::string::npos;
    std::size_t at = 0;
    while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (!past_legend) {
            past_legend = line.find("------") != std::string::npos;
            continue;
        }
        // In " V....D libx264 …" the flags start at 1, the gap is at 7 and the name runs from 8 up
        // to the space at 15. Lines with fewer than two words are passed over.
        const std::size_t flags = line.find_first_not_of(' ');
        if (flags == std::string::npos) continue;
        const std::size_t gap = line.find(' ', flags);
        if (gap == std::string::npos) continue;
        const std::size_t name = line.find_first_not_of(' ', gap);
        if (name == std::string::npos) continue;
        const std::size_t name_end = line.find(' ', name);
        names.push_back(line.substr(name, name_end == std::string::npos ? std::string::npos : name_end - name));
    }
    return names;
}

}  // namespace kv
