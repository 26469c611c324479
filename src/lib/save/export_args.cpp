/*
 * Turns the arguments of a save call into an ExportArgs and judges them in two rounds: first what
 * the values alone can tell, then segments and crop against the probed source. Reading the values
 * checks none of these limits. The second round leans on the first, since it tests neither that
 * times are finite nor that the crop's sides are positive, so check_export_args has to pass before
 * check_against_source. Each round stops at the first bad value and returns an invalid_argument
 * error worded for the user.
 */
#include "lib/save/export_args.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "lib/base/text.hpp"

namespace kv {
namespace {

constexpr std::string_view kExtension = ".mp4";
constexpr std::size_t kNameMax = 255;   // bytes in one file name
constexpr std::size_t kNumberRoom = 6;  // " (999)"
constexpr double kMaxMbps = 1000;
// In doubles 0.3 - 0.2 gives 0.09999999999999998, which would fail a bare comparison with 0.1.
constexpr double kShortSegmentSlack = 1e-6;  // the page's ranges come out a hair short

bool ends_with_extension(const std::string& name) {
    if (name.size() < kExtension.size()) return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - kExtension.size());
    // Only the name's side is lowered, so kExtension itself has to stay in lower case. The cast
    // matters for bytes above 127, as in UTF-8 names: tolower is undefined for a negative char.
    return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

Error invalid(std::string text) { return Error{ErrorCode::invalid_argument, std::move(text)}; }

}  // namespace

ExportArgs export_args_of(const CommandArgs& args) {
    ExportArgs out;
    out.source = source_key_of(args.member("source"));
    // Each item is taken to be a pair of numbers already; order and length are judged later.
    for (const json& pair : args.items("segments"))
        out.segments.push_back({pair[0].get<double>(), pair[1].get<double>()});
    const CommandArgs crop = args.member("crop");
    out.crop = ExportCrop{crop.integer("x"), crop.integer("y"), crop.integer("w"), crop.integer("h")};
    out.width = args.integer("width");
    out.height = args.integer("height");
    out.mbps = args.number("mbps");
    out.name = args.text("name");
    out.audio = args.flag("audio");
    return out;
}

Status check_export_args(const ExportArgs& a) {
    const std::string& name = a.name;
    if (name.empty()) return invalid("dosya adı boş olamaz");
    if (name.find('/') != std::string::npos)
        return invalid("geçersiz dosya adı " + quote(name) + ": \"/\" içeremez, tek bir dosya adı olmalı");
    if (name.front() == '.') return invalid("geçersiz dosya adı " + quote(name) + ": nokta ile başlayamaz");
    if (!ends_with_extension(name) || name.size() == kExtension.size())
        return invalid("geçersiz dosya adı " + quote(name) + ": .mp4 ile bitmeli");
    // The limit is 255 - 6 = 249 and counts bytes, not letters: a "ş" takes two in UTF-8.
    if (name.size() > kNameMax - kNumberRoom)
        return invalid("geçersiz dosya adı: çok uzun (en çok " + std::to_string(kNameMax - kNumberRoom) + " bayt)");

    if (a.segments.empty()) return invalid("kaydedilecek parça yok");
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const auto& s = a.segments[k];
        const std::string label = "parça " + std::to_string(k + 1);
        // Has to come before the comparisons below: each of them is false for a NaN, which would
        // then pass as a good segment.
        if (!std::isfinite(s.in) || !std::isfinite(s.out)) return invalid(label + " geçersiz: süre sayı olmalı");
        if (s.in < 0) return invalid(label + " geçersiz: başlangıç (" + clock_text(s.in) + ") sıfırdan küçük olamaz");
        if (s.out <= s.in)
            return invalid(label + " geçersiz: bitiş (" + clock_text(s.out) + ") başlangıçtan (" + clock_text(s.in) +
                           ") sonra olmalı");
        if (s.out - s.in < kMinSegmentSeconds - kShortSegmentSlack)
            return invalid(label + " çok kısa (" + clock_text(s.in) + "→" + clock_text(s.out) +
                           "): en az 0.1 saniye olmalı");
    }

    if (a.crop.w <= 0 || a.crop.h <= 0)
        return invalid("kırpma alanı geçersiz: genişlik ve yükseklik sıfırdan büyük olmalı (" +
                       std::to_string(a.crop.w) + "×" + std::to_string(a.crop.h) + ")");

    // Takes both ends of the range: 2 and 16384 pass, while 0, 1081 and 16386 do not.
    const auto good_side = [](std::int64_t v) { return v >= 2 && v <= kMaxOutputSide && v % 2 == 0; };
    if (!good_side(a.width) || !good_side(a.height))
        return invalid("çıkış boyutu geçersiz: " + std::to_string(a.width) + "×" + std::to_string(a.height) +
                       " (2 ile " + std::to_string(kMaxOutputSide) + " arasında çift sayılar olmalı)");

    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // too.
    if (!(a.mbps > 0 && a.mbps <= kMaxMbps))
        return invalid("bit hızı geçersiz: " + short_number(a.mbps) + " Mbit/s (0 ile " + short_number(kMaxMbps) +
                       " arasında olmalı)");
    return ok_status();
}

Status check_against_source(const ExportArgs& a, const MediaInfo& info) {
    // The page's out point may sit on the very end, which a frame's rounding
    // can put a hair past what ffprobe reports.
    const double end = info.duration + info.frame_time + 0.001;
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const auto& s = a.segments[k];
        // The slack is for the out point only; a segment has to start before the reported
        // duration. For 10 s of video with 0.04 s frames the end is 10.041, so an out point of
        // 10.04 passes and 10.05 does not.
        if (s.out > end || s.in >= info.duration)
            return invalid("parça " + std::to_string(k + 1) + " (" + clock_text(s.in) + "→" + clock_text(s.out) +
                           ") videonun dışına taşıyor: video " + clock_text(info.duration) + " uzunluğunda");
    }
    const auto& c = a.crop;
    // Each side measured against the room left beside the offset: x + w
    // itself could overflow for values from the page.
    const auto fits = [](std::int64_t offset, std::int64_t length, std::int64_t room) {
        // The order matters: once the offset lies within 0 and room, room - offset can neither
        // overflow nor be negative. With a width of 1920, offset 1900 leaves 20, so a length of
        // 100 is refused.
        return offset >= 0 && offset <= room && length <= room - offset;
    };
    if (!fits(c.x, c.w, info.width) || !fits(c.y, c.h, info.height))
        return invalid("kırpma alanı görüntünün dışına taşıyor: " + std::to_string(c.w) + "×" + std::to_string(c.h) +
                       " (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") konumunda, görüntü " +
                       std::to_string(info.width) + "×" + std::to_string(info.height));
    return ok_status();
}

}  // namespace kv
