#include "lib/export_job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <utility>

#include "lib/child_process.hpp"
#include "lib/commands.hpp"
#include "lib/dub_job.hpp"

namespace kv {
namespace {

constexpr std::string_view kExtension = ".mp4";
constexpr std::size_t kNameMax = 255;                   // bytes in one file name
constexpr std::size_t kNumberRoom = 6;                  // " (999)"
constexpr std::size_t kStderrKeep = 64 * 1024;          // enough for the last lines
constexpr std::size_t kStdoutLimit = 32 * 1024 * 1024;  // ffprobe's JSON
constexpr std::size_t kErrorTailLines = 5;
constexpr double kMaxMbps = 1000;
constexpr double kShortSegmentSlack = 1e-6;  // the page's ranges come out a hair short

// ---- texts ------------------------------------------------------------------

std::string argument_error(std::string_view command, std::string_view argument, std::string_view problem) {
    return std::string(command) + " komutu: `" + std::string(argument) + "` argümanı " + std::string(problem);
}

std::string argument_error(std::string_view argument, std::string_view problem) {
    return argument_error(kExportCommand, argument, problem);
}

// A value inside an error text: quoted, with control characters made visible.
std::string shown(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string short_number(double value) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// Seconds as the page shows them: minutes, a colon, seconds with two decimals.
// Integer arithmetic only, so the user's locale cannot change the separator.
std::string clock_text(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    if (std::fabs(seconds) > 1e12) return short_number(seconds);  // nobody's clip, but no overflow either
    std::string sign;
    if (seconds < 0) {
        sign = "-";
        seconds = -seconds;
    }
    const auto cs = static_cast<long long>(std::llround(seconds * 100));
    const long long minutes = cs / 6000;
    const long long rest = cs - minutes * 6000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", minutes, rest / 100, rest % 100);
    return sign + text;
}

// Numbers for ffmpeg and for messages: never through printf's %f, whose
// decimal separator follows the locale (a comma under tr_TR).
std::string decimal(double value, int digits) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    return std::string(text, r.ptr);
}

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool ends_with_extension(const std::string& name) {
    if (name.size() < kExtension.size()) return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// ---- reading the arguments --------------------------------------------------

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// JavaScript has one number type, so an integer may come as 12.0.
std::optional<std::int64_t> integer_value(const json& value) {
    constexpr double kLimit = 9007199254740992.0;  // 2^53: beyond it JSON numbers lose integers
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > kLimit) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

Result<std::int64_t> read_integer(const json& object, const char* key, const std::string& label,
                                  std::string_view command = kExportCommand) {
    const json* value = member(object, key);
    if (value == nullptr) return Error{argument_error(command, label, "eksik")};
    const auto n = integer_value(*value);
    if (!n) return Error{argument_error(command, label, "tam sayı olmalı")};
    return *n;
}

}  // namespace

Result<ExportSource> read_source_argument(const json& args, std::string_view command) {
    const json* source = member(args, "source");
    if (source == nullptr) return Error{argument_error(command, "source", "eksik")};
    if (!source->is_object())
        return Error{argument_error(command, "source", "{name, size, lastModified} nesnesi olmalı")};
    ExportSource out;
    const json* name = member(*source, "name");
    if (name == nullptr) return Error{argument_error(command, "source.name", "eksik")};
    if (!name->is_string()) return Error{argument_error(command, "source.name", "metin olmalı")};
    out.name = name->get<std::string>();
    auto size = read_integer(*source, "size", "source.size", command);
    if (!size) return Error{size.error()};
    if (size.value() < 0)
        return Error{argument_error(command, "source.size", "negatif olmayan bir tam sayı olmalı")};
    out.size = static_cast<std::uint64_t>(size.value());
    auto modified = read_integer(*source, "lastModified", "source.lastModified", command);
    if (!modified) return Error{modified.error()};
    out.last_modified_ms = modified.value();
    return out;
}

namespace {

Result<std::vector<ExportSegment>> read_segments(const json& args) {
    const json* segments = member(args, "segments");
    if (segments == nullptr) return Error{argument_error("segments", "eksik")};
    if (!segments->is_array()) return Error{argument_error("segments", "[giriş, çıkış] çiftlerinden bir dizi olmalı")};
    std::vector<ExportSegment> out;
    for (std::size_t k = 0; k < segments->size(); ++k) {
        const json& pair = (*segments)[k];
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
            return Error{argument_error("segments[" + std::to_string(k) + "]",
                                        "iki sayıdan oluşan bir dizi olmalı ([giriş, çıkış])")};
        out.push_back({pair[0].get<double>(), pair[1].get<double>()});
    }
    return out;
}

Result<ExportCrop> read_crop(const json& args) {
    const json* crop = member(args, "crop");
    if (crop == nullptr) return Error{argument_error("crop", "eksik")};
    if (!crop->is_object()) return Error{argument_error("crop", "{x, y, w, h} nesnesi olmalı")};
    ExportCrop out;
    const std::pair<const char*, std::int64_t*> fields[] = {{"x", &out.x}, {"y", &out.y}, {"w", &out.w}, {"h", &out.h}};
    for (const auto& [key, target] : fields) {
        auto value = read_integer(*crop, key, std::string("crop.") + key);
        if (!value) return Error{value.error()};
        *target = value.value();
    }
    return out;
}

// ---- running a program ------------------------------------------------------

struct Finished {
    ExitStatus status;
    std::string out;  // all of standard output, unless it went to a line handler
    std::string err;  // the end of standard error
};

void keep_tail(std::string& text, std::size_t keep) {
    if (text.size() > keep) text.erase(0, text.size() - keep);
}

// Runs a program to its end, draining both of its pipes as they fill so that
// neither can stall it. Lines of standard output go to `on_line` when given.
Result<Finished> run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env,
                             const std::function<void(const std::string&)>& on_line) {
    auto spawned = spawn_child(program, args, env);
    if (!spawned) return Error{spawned.error()};
    ChildProcess child = std::move(spawned.value());
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();

    Finished finished;
    std::string partial;
    char buffer[8192];
    auto take_output = [&](const char* data, std::size_t size) {
        if (!on_line) {
            if (finished.out.size() < kStdoutLimit) finished.out.append(data, size);
            return;
        }
        partial.append(data, size);
        std::size_t start = 0;
        for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = partial.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            on_line(line);
        }
        partial.erase(0, start);
    };

    while (out || err) {
        pollfd fds[2];
        UniqueFd* owners[2];
        nfds_t count = 0;
        for (UniqueFd* fd : {&out, &err}) {
            if (!*fd) continue;
            fds[count] = pollfd{fd->get(), POLLIN, 0};
            owners[count++] = fd;
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;  // closing our ends below makes the child's writes fail instead of block
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                owners[i]->reset();
                continue;
            }
            if (owners[i] == &out) {
                take_output(buffer, static_cast<std::size_t>(n));
            } else {
                finished.err.append(buffer, static_cast<std::size_t>(n));
                keep_tail(finished.err, kStderrKeep);
            }
        }
    }
    if (on_line && !partial.empty()) on_line(partial);
    out.reset();
    err.reset();

    auto status = child.wait();
    if (!status) return Error{status.error()};
    finished.status = status.value();
    return finished;
}

// The last few lines that say something, as the user is to see them.
std::string last_lines(const std::string& text, std::size_t count) {
    const std::string clean = utf8_lossy(text);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= clean.size()) {
        std::size_t nl = clean.find('\n', start);
        if (nl == std::string::npos) nl = clean.size();
        std::string line = clean.substr(start, nl - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
        start = nl + 1;
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

std::string failure_text(const std::string& program, const ExitStatus& status, const std::string& err) {
    std::string tail = last_lines(err, kErrorTailLines);
    if (!tail.empty()) return tail;
    if (status.signaled) return program + " " + std::to_string(status.code) + " numaralı sinyalle durdu";
    return program + " başarısız oldu (çıkış kodu " + std::to_string(status.code) + ")";
}

// ---- probing ----------------------------------------------------------------

std::optional<double> number_in(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    double parsed = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (r.ec != std::errc() || !std::isfinite(parsed)) return std::nullopt;
    return parsed;
}

// "30000/1001" and the like; nothing for "0/0".
std::optional<double> rate_in(const json& stream, const char* key) {
    const json* value = member(stream, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    double num = 0, den = 0;
    if (std::from_chars(text.data(), text.data() + slash, num).ec != std::errc()) return std::nullopt;
    if (std::from_chars(text.data() + slash + 1, text.data() + text.size(), den).ec != std::errc()) return std::nullopt;
    if (!(num > 0) || !(den > 0)) return std::nullopt;
    return num / den;
}

// ffmpeg turns a picture whose display matrix says 90 or 270 degrees upright
// before our filters see it, as players do; the crop is given in that frame.
bool quarter_turned(const json& stream) {
    std::optional<double> rotation;
    if (const json* list = member(stream, "side_data_list"); list != nullptr && list->is_array()) {
        for (const auto& item : *list)
            if (auto r = number_in(item, "rotation")) rotation = r;
    }
    if (!rotation) {
        if (const json* tags = member(stream, "tags")) rotation = number_in(*tags, "rotate");
    }
    if (!rotation) return false;
    const long turns = std::lround(*rotation / 90.0);
    return turns % 2 != 0;
}

bool is_attached_picture(const json& stream) {
    const json* disposition = member(stream, "disposition");
    if (disposition == nullptr) return false;
    const json* flag = member(*disposition, "attached_pic");
    return flag != nullptr && flag->is_number() && flag->get<double>() != 0;
}

// ---- progress ---------------------------------------------------------------

// Turns ffmpeg's position in the output into the page's "segment i of n" and
// a fraction of the whole, forward only.
class ProgressReporter {
public:
    // `encode_share`: the part of the fraction the writing of the segments
    // takes; what is left over belongs to joining batches.
    ProgressReporter(const EmitFn& emit, const std::vector<ExportSegment>& segments, double encode_share = 1.0)
        : emit_(emit), segments_(segments), share_(encode_share) {
        for (const auto& s : segments_) total_ += s.out - s.in;
    }

    void at(double output_seconds) {
        std::size_t index = 0;
        double start = 0;
        while (index + 1 < segments_.size() && output_seconds >= start + length(index)) {
            start += length(index);
            ++index;
        }
        const double fraction = total_ > 0 ? std::clamp(output_seconds / total_ * share_, 0.0, 0.999) : 0.0;
        send(index, fraction);
    }
    // `output_seconds` of the joined file written.
    void joining(double output_seconds) {
        const double done = total_ > 0 ? std::clamp(output_seconds / total_, 0.0, 1.0) : 0.0;
        send(segments_.size() - 1, std::min(share_ + (1 - share_) * done, 0.999));
    }
    void start() { send(0, 0, true); }
    void finish() { send(segments_.size() - 1, 1.0); }

private:
    double length(std::size_t i) const { return segments_[i].out - segments_[i].in; }

    void send(std::size_t index, double fraction, bool first = false) {
        const std::size_t next_index = std::max(index_, index);
        const long next_permille = std::max(permille_, std::lround(fraction * 1000));
        if (!first && next_index == index_ && next_permille == permille_) return;
        index_ = next_index;
        permille_ = next_permille;
        const auto& s = segments_[index_];
        try {
            emit_(std::string(kExportProgressEvent), json{{"i", index_ + 1},
                                                          {"n", segments_.size()},
                                                          {"in", s.in},
                                                          {"out", s.out},
                                                          {"fraction", static_cast<double>(permille_) / 1000.0}});
        } catch (...) {
            // A page that cannot take an event must not stop the save.
        }
    }

    const EmitFn& emit_;
    const std::vector<ExportSegment>& segments_;
    double share_ = 1.0;
    double total_ = 0;
    std::size_t index_ = 0;
    long permille_ = 0;
};

// ---- the file in Downloads --------------------------------------------------

// The hidden file ffmpeg writes into, beside the final one so that moving it
// into place is a rename within one folder. Removed unless kept.
class TemporaryOutput {
public:
    static Result<TemporaryOutput> create(const std::string& dir) {
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            char name[40];
            std::snprintf(name, sizeof name, ".kaydet-%08x.mp4.part", static_cast<unsigned>(random()));
            auto claimed = claim(join_path(dir, name));
            if (claimed || claimed.error() != os_error_text(EEXIST)) return claimed;
        }
        return Error{os_error_text(EEXIST)};
    }
    // `path` made new, or the reason it could not be.
    static Result<TemporaryOutput> claim(const std::string& path) {
        // 0666 through the user's mask, as any other saved file gets.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return Error{os_error_text(errno)};
        close(fd);
        return TemporaryOutput(path);
    }
    // A sibling of this file: ".kaydet-XXXXXXXX.mp4.part" gives
    // ".kaydet-XXXXXXXX.<tag>.part", so that it is hidden and plainly ours.
    std::string sibling(const std::string& tag) const {
        constexpr std::string_view kTail = ".mp4.part";
        return path_.substr(0, path_.size() - kTail.size()) + "." + tag + ".part";
    }
    TemporaryOutput(TemporaryOutput&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}
    TemporaryOutput& operator=(TemporaryOutput&&) = delete;
    ~TemporaryOutput() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    explicit TemporaryOutput(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// 0, or the error number; EEXIST when `to` is taken. Never replaces `to`.
int move_without_replacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
    // A file system that cannot refuse a rename over a file: a new hard link
    // fails on a taken name instead.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    e = errno;
    if (e != EPERM && e != EOPNOTSUPP && e != ENOSYS) return e;
    // Nor hard links (FAT and its kin): claim the name with an exclusive
    // create, then rename over our own claim.
    const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    close(fd);
    if (rename(from.c_str(), to.c_str()) == 0) return 0;
    e = errno;
    unlink(to.c_str());
    return e;
}

std::string no_free_name_text(const std::string& name) {
    return "Downloads'ta boş ad kalmadı: " + shown(name) + " ve " + shown(numbered_name(name, 1)) + " … " +
           shown(numbered_name(name, kMaxNameNumber)) + " adlarının hepsi kullanılıyor";
}

// Anything under the name counts, a dangling link included. A name that
// cannot be looked at is left for the write to report on.
bool name_taken(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A file this window never loaded through the shell: the page may still
// have it, and records instead.
std::string source_unknown_text(const std::string& name) {
    return "kaynak dosyanın yeri bilinmiyor: " + shown(name) + " (pencereye dosya seçilerek ya da bırakılarak açılmadı)";
}

std::string source_missing_text(const std::string& name) {
    return "kaynak dosya bulunamadı: " + shown(name) +
           " (taşınmış, silinmiş ya da değiştirilmiş olabilir; videoyu yeniden açın)";
}

}  // namespace

Result<std::string> locate_source(const SourceRegistry& sources, const ExportSource& key) {
    if (auto path = sources.find(key.name, key.size, key.last_modified_ms)) return *path;
    const bool seen = sources.was_recorded(key.name, key.size, key.last_modified_ms);
    return Error{seen ? source_missing_text(key.name) : source_unknown_text(key.name)};
}

ExportSettings production_export_settings() {
    return ExportSettings{"ffmpeg",
                          "ffprobe",
                          "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin",
                          "ultrafast",
                          "cabac=1:deblock=0,0:bframes=2:8x8dct=1",
                          "160k",
                          kExportBatchSize};
}

Result<ExportArgs> read_export_args(const json& args) {
    ExportArgs out;
    auto source = read_source_argument(args, kExportCommand);
    if (!source) return Error{source.error()};
    out.source = std::move(source.value());
    auto segments = read_segments(args);
    if (!segments) return Error{segments.error()};
    out.segments = std::move(segments.value());
    auto crop = read_crop(args);
    if (!crop) return Error{crop.error()};
    out.crop = crop.value();
    auto width = read_integer(args, "width", "width");
    if (!width) return Error{width.error()};
    out.width = width.value();
    auto height = read_integer(args, "height", "height");
    if (!height) return Error{height.error()};
    out.height = height.value();
    const json* mbps = member(args, "mbps");
    if (mbps == nullptr) return Error{argument_error("mbps", "eksik")};
    if (!mbps->is_number()) return Error{argument_error("mbps", "sayı olmalı")};
    out.mbps = mbps->get<double>();
    const json* name = member(args, "name");
    if (name == nullptr) return Error{argument_error("name", "eksik")};
    if (!name->is_string()) return Error{argument_error("name", "metin olmalı")};
    out.name = name->get<std::string>();
    const json* audio = member(args, "audio");
    if (audio == nullptr) return Error{argument_error("audio", "eksik")};
    if (!audio->is_boolean()) return Error{argument_error("audio", "true ya da false olmalı")};
    out.audio = audio->get<bool>();
    return out;
}

Status check_export_args(const ExportArgs& a) {
    const std::string& name = a.name;
    if (name.empty()) return Error{"dosya adı boş olamaz"};
    if (name.find('\0') != std::string::npos)
        return Error{"geçersiz dosya adı " + shown(name) + ": NUL karakteri içeremez"};
    if (name.find('/') != std::string::npos)
        return Error{"geçersiz dosya adı " + shown(name) + ": \"/\" içeremez, tek bir dosya adı olmalı"};
    if (name.front() == '.') return Error{"geçersiz dosya adı " + shown(name) + ": nokta ile başlayamaz"};
    if (!ends_with_extension(name) || name.size() == kExtension.size())
        return Error{"geçersiz dosya adı " + shown(name) + ": .mp4 ile bitmeli"};
    if (name.size() > kNameMax - kNumberRoom)
        return Error{"geçersiz dosya adı: çok uzun (en çok " + std::to_string(kNameMax - kNumberRoom) + " bayt)"};

    if (a.segments.empty()) return Error{"kaydedilecek parça yok"};
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const auto& s = a.segments[k];
        const std::string label = "parça " + std::to_string(k + 1);
        if (!std::isfinite(s.in) || !std::isfinite(s.out)) return Error{label + " geçersiz: süre sayı olmalı"};
        if (s.in < 0) return Error{label + " geçersiz: başlangıç (" + clock_text(s.in) + ") sıfırdan küçük olamaz"};
        if (s.out <= s.in)
            return Error{label + " geçersiz: bitiş (" + clock_text(s.out) + ") başlangıçtan (" + clock_text(s.in) +
                         ") sonra olmalı"};
        if (s.out - s.in < kMinSegmentSeconds - kShortSegmentSlack)
            return Error{label + " çok kısa (" + clock_text(s.in) + "→" + clock_text(s.out) +
                         "): en az 0.1 saniye olmalı"};
    }

    if (a.crop.w <= 0 || a.crop.h <= 0)
        return Error{"kırpma alanı geçersiz: genişlik ve yükseklik sıfırdan büyük olmalı (" + std::to_string(a.crop.w) +
                     "×" + std::to_string(a.crop.h) + ")"};

    const auto good_side = [](std::int64_t v) { return v >= 2 && v <= kMaxOutputSide && v % 2 == 0; };
    if (!good_side(a.width) || !good_side(a.height))
        return Error{"çıkış boyutu geçersiz: " + std::to_string(a.width) + "×" + std::to_string(a.height) + " (2 ile " +
                     std::to_string(kMaxOutputSide) + " arasında çift sayılar olmalı)"};

    if (!(a.mbps > 0 && a.mbps <= kMaxMbps))
        return Error{"bit hızı geçersiz: " + short_number(a.mbps) + " Mbit/s (0 ile " + short_number(kMaxMbps) +
                     " arasında olmalı)"};
    return ok_status();
}

Result<MediaInfo> probe_media(const std::string& path, const ExportSettings& settings) {
    auto run = run_program(settings.ffprobe,
                           {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", "file:" + path},
                           environment_with("PATH", settings.path_value), nullptr);
    if (!run) return Error{"ffprobe başlatılamadı: " + run.error()};
    const Finished& f = run.value();
    if (!f.status.success()) return Error{"kaynak video okunamadı: " + failure_text("ffprobe", f.status, f.err)};
    const json doc = json::parse(f.out, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Error{"kaynak video okunamadı: ffprobe çıktısı anlaşılamadı"};

    MediaInfo info;
    double duration = 0;
    if (const json* format = member(doc, "format")) duration = number_in(*format, "duration").value_or(0);
    const json* streams = member(doc, "streams");
    if (streams != nullptr && streams->is_array()) {
        for (const auto& stream : *streams) {
            const json* type = member(stream, "codec_type");
            const auto index = number_in(stream, "index");
            if (type == nullptr || !type->is_string() || !index) continue;
            if (*type == "video" && info.video_stream < 0 && !is_attached_picture(stream)) {
                const auto w = number_in(stream, "width");
                const auto h = number_in(stream, "height");
                if (!w || !h || *w <= 0 || *h <= 0) continue;
                info.video_stream = static_cast<int>(*index);
                info.width = static_cast<std::int64_t>(*w);
                info.height = static_cast<std::int64_t>(*h);
                if (quarter_turned(stream)) std::swap(info.width, info.height);
                const auto rate = rate_in(stream, "avg_frame_rate");
                const auto fallback = rate_in(stream, "r_frame_rate");
                info.frame_time = 1.0 / (rate ? *rate : fallback ? *fallback : 25.0);
                duration = std::max(duration, number_in(stream, "duration").value_or(0));
            } else if (*type == "audio" && !info.audio_stream) {
                info.audio_stream = static_cast<int>(*index);
                duration = std::max(duration, number_in(stream, "duration").value_or(0));
            }
        }
    }
    if (info.video_stream < 0)
        return Error{"kaynakta görüntü yok: " + shown(std::filesystem::path(path).filename().string()) +
                     " bir video değil"};
    if (!(duration > 0)) return Error{"kaynak videonun süresi okunamadı"};
    info.duration = duration;
    return info;
}

Status check_against_source(const ExportArgs& a, const MediaInfo& info) {
    // The page's out point may sit on the very end, which a frame's rounding
    // can put a hair past what ffprobe reports.
    const double end = info.duration + info.frame_time + 0.001;
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const auto& s = a.segments[k];
        if (s.out > end || s.in >= info.duration)
            return Error{"parça " + std::to_string(k + 1) + " (" + clock_text(s.in) + "→" + clock_text(s.out) +
                         ") videonun dışına taşıyor: video " + clock_text(info.duration) + " uzunluğunda"};
    }
    const auto& c = a.crop;
    if (c.x < 0 || c.y < 0 || c.x + c.w > info.width || c.y + c.h > info.height)
        return Error{"kırpma alanı görüntünün dışına taşıyor: " + std::to_string(c.w) + "×" + std::to_string(c.h) +
                     " (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ") konumunda, görüntü " +
                     std::to_string(info.width) + "×" + std::to_string(info.height)};
    return ok_status();
}

std::string numbered_name(const std::string& name, int n) {
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string base = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    return base + " (" + std::to_string(n) + ")" + extension;
}

Result<std::string> first_free_name(const std::string& dir, const std::string& name) {
    for (int n = 0; n <= kMaxNameNumber; ++n) {
        const std::string candidate = n == 0 ? name : numbered_name(name, n);
        if (!name_taken(join_path(dir, candidate))) return candidate;
    }
    return Error{no_free_name_text(name)};
}

namespace {

// `part`: one batch of a longer save, whose sound stays uncompressed (see
// export_in_batches) in a MOV file, which unlike MP4 takes it.
std::vector<std::string> ffmpeg_arguments(const ExportArgs& a, const MediaInfo& info, const std::string& source,
                                          const std::string& output, const ExportSettings& settings, bool part) {
    const bool with_audio = a.audio && info.audio_stream.has_value();
    std::vector<std::string> args{"-nostdin", "-hide_banner", "-nostats", "-v", "error", "-progress", "pipe:1"};
    // One input per segment, each sought on its own: ffmpeg decodes from the
    // key frame before the in point and drops what lies outside [in, out), so
    // every cut is frame-accurate and only the parts asked for are decoded.
    for (const auto& s : a.segments) {
        args.insert(args.end(), {"-ss", decimal(s.in, 6), "-to", decimal(s.out, 6), "-i", "file:" + source});
    }
    // Each segment starts its own clock at zero, so the joins leave no gap and
    // no frame is repeated or dropped to fill one; the picture can then move
    // at most one frame against the sound. Source frames pass through as they
    // are timed (-fps_mode passthrough), variable frame rates included.
    std::string graph;
    std::string joined_inputs;
    for (std::size_t k = 0; k < a.segments.size(); ++k) {
        const std::string n = std::to_string(k);
        graph += "[" + n + ":" + std::to_string(info.video_stream) + "]setpts=PTS-STARTPTS[v" + n + "];";
        joined_inputs += "[v" + n + "]";
        if (with_audio) {
            graph += "[" + n + ":" + std::to_string(*info.audio_stream) + "]asetpts=PTS-STARTPTS[a" + n + "];";
            joined_inputs += "[a" + n + "]";
        }
    }
    graph += joined_inputs;
    graph += "concat=n=" + std::to_string(a.segments.size()) + ":v=1:a=" + (with_audio ? "1" : "0") + "[joined]";
    if (with_audio) graph += "[sound]";
    const auto& c = a.crop;
    graph += ";[joined]crop=w=" + std::to_string(c.w) + ":h=" + std::to_string(c.h) + ":x=" + std::to_string(c.x) +
             ":y=" + std::to_string(c.y) + ":exact=1,scale=" + std::to_string(a.width) + ":" +
             std::to_string(a.height) + ",setsar=1,format=yuv420p[picture]";
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[picture]"});
    if (with_audio) args.insert(args.end(), {"-map", "[sound]"});
    const auto bits = static_cast<long long>(std::llround(a.mbps * 1'000'000));
    args.insert(args.end(), {"-map_chapters", "-1", "-fps_mode", "passthrough", "-c:v", "libx264", "-preset",
                             settings.x264_preset, "-b:v", std::to_string(bits), "-pix_fmt", "yuv420p"});
    if (!settings.x264_params.empty()) args.insert(args.end(), {"-x264-params", settings.x264_params});
    if (part) {
        if (with_audio) args.insert(args.end(), {"-c:a", "pcm_f32le"});
        args.insert(args.end(), {"-f", "mov", "-y", "file:" + output});
        return args;
    }
    if (with_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", settings.audio_bitrate});
    args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", "file:" + output});
    return args;
}

}  // namespace

std::vector<std::string> export_arguments(const ExportArgs& a, const MediaInfo& info, const std::string& source,
                                          const std::string& output, const ExportSettings& settings) {
    return ffmpeg_arguments(a, info, source, output, settings, false);
}

namespace {

// Of the fraction, what joining the batches takes at the end: the picture is
// only copied and the sound alone encoded, quick beside the batches.
constexpr double kJoinShare = 0.02;

// Runs ffmpeg to its end; `on_time` gets its position in the output, in
// seconds. `count_frames`: a run that reports writing no frame has failed.
Status run_ffmpeg(const std::vector<std::string>& ffmpeg_args, const std::string& output,
                  const ExportSettings& settings, bool count_frames, const std::function<void(double)>& on_time) {
    long long frames = -1;
    auto run = run_program(settings.ffmpeg, ffmpeg_args, environment_with("PATH", settings.path_value),
                           [&](const std::string& line) {
                               const std::size_t eq = line.find('=');
                               if (eq == std::string::npos) return;
                               const std::string_view key(line.data(), eq);
                               const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
                               long long n = 0;
                               if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc())
                                   return;
                               if (key == "out_time_us") on_time(static_cast<double>(n) / 1e6);
                               if (key == "frame") frames = n;
                           });
    if (!run) return Error{"ffmpeg başlatılamadı: " + run.error()};
    if (!run.value().status.success()) return Error{failure_text("ffmpeg", run.value().status, run.value().err)};
    struct stat st;
    if ((count_frames && frames == 0) || stat(output.c_str(), &st) != 0 || st.st_size == 0)
        return Error{"ffmpeg hiç görüntü karesi yazmadı; dosya kaydedilmedi"};
    return ok_status();
}

// One line of ffmpeg's concat list. Inside single quotes nothing is special
// but the quote itself, which closes, is escaped and opens again. The list is
// read line by line, so a line break cannot be written at all.
std::optional<std::string> concat_line(const std::string& path) {
    if (path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    std::string line = "file 'file:";
    for (const char c : path) {
        if (c == '\'')
            line += "'\\''";
        else
            line += c;
    }
    return line + "'\n";
}

// Writes the segments batch after batch into part files beside `output`, then
// joins the parts into `output`. The picture is cut, filtered and encoded
// exactly as in one run and joined by stream copy, so the cuts stay
// frame-accurate. The sound is not encoded per part: every AAC stream starts
// with the encoder's priming samples (1024, 21 ms at 48 kHz), which a file
// played on its own skips through its edit list but a stream-copied join
// keeps, so each part pushed all sound after it that much later (measured:
// 21, 43, 64 ms after one, two, three parts, a lip-sync error that grows
// without bound over hundreds of clips). The parts keep it uncompressed and
// the join encodes it once, as one run would.
Status export_in_batches(const ExportArgs& args, const MediaInfo& info, const std::string& source,
                         const TemporaryOutput& output, const ExportSettings& settings, ProgressReporter& progress) {
    const std::size_t batch = std::max<std::size_t>(settings.batch_size, 1);
    std::vector<TemporaryOutput> parts;
    parts.reserve((args.segments.size() + batch - 1) / batch);
    std::string list;
    double offset = 0;  // where this batch starts in the whole, in source seconds
    for (std::size_t first = 0; first < args.segments.size(); first += batch) {
        ExportArgs part_args = args;
        part_args.segments.assign(
            args.segments.begin() + static_cast<std::ptrdiff_t>(first),
            args.segments.begin() + static_cast<std::ptrdiff_t>(std::min(first + batch, args.segments.size())));
        auto claimed = TemporaryOutput::claim(output.sibling(std::to_string(parts.size() + 1) + ".mov"));
        if (!claimed) return Error{"geçici dosya oluşturulamadı: " + claimed.error()};
        parts.push_back(std::move(claimed.value()));
        const std::string& part = parts.back().path();
        auto line = concat_line(part);
        if (!line) return Error{"geçici dosya oluşturulamadı: Downloads klasörünün yolunda satır sonu var"};
        list += *line;

        if (auto written = run_ffmpeg(ffmpeg_arguments(part_args, info, source, part, settings, true), part, settings,
                                      true, [&](double seconds) { progress.at(offset + seconds); });
            !written)
            return written;
        for (const auto& s : part_args.segments) offset += s.out - s.in;
        progress.at(offset);  // on to the next batch's first segment, however briefly ffmpeg reported
    }

    auto claimed = TemporaryOutput::claim(output.sibling("list"));
    if (!claimed) return Error{"geçici dosya oluşturulamadı: " + claimed.error()};
    const TemporaryOutput list_file = std::move(claimed.value());
    {
        std::FILE* f = std::fopen(list_file.path().c_str(), "wb");
        if (f == nullptr) return Error{"geçici dosya oluşturulamadı: " + os_error_text(errno)};
        const bool written = std::fwrite(list.data(), 1, list.size(), f) == list.size();
        const int e = errno;
        if (std::fclose(f) != 0 || !written)
            return Error{"geçici dosya yazılamadı: " + os_error_text(written ? errno : e)};
    }
    std::vector<std::string> join{"-nostdin", "-hide_banner", "-nostats", "-v",    "error", "-progress",
                                  "pipe:1",   "-f",           "concat",   "-safe", "0",     "-i"};
    join.insert(join.end(), {"file:" + list_file.path(), "-map", "0", "-map_chapters", "-1", "-c:v", "copy"});
    if (args.audio && info.audio_stream) join.insert(join.end(), {"-c:a", "aac", "-b:a", settings.audio_bitrate});
    join.insert(join.end(), {"-movflags", "+faststart", "-f", "mp4", "-y", "file:" + output.path()});
    return run_ffmpeg(join, output.path(), settings, false, [&](double seconds) { progress.joining(seconds); });
}

}  // namespace

Result<json> run_export_job(const EmitFn& emit, const ExportArgs& args, const std::string& source,
                            const std::string& downloads_dir, const ExportSettings& settings) {
    auto probed = probe_media(source, settings);
    if (!probed) return Error{probed.error()};
    const MediaInfo& info = probed.value();
    if (auto fits = check_against_source(args, info); !fits) return Error{fits.error()};

    if (downloads_dir.empty()) return Error{"Downloads klasörü bilinmiyor"};
    std::error_code ec;
    const std::string dir = std::filesystem::absolute(downloads_dir, ec).lexically_normal().string();
    if (ec) return Error{"Downloads klasörü bulunamadı: " + os_error_text(ec.value())};
    if (std::filesystem::create_directories(dir, ec); ec)
        return Error{"Downloads klasörü oluşturulamadı: " + os_error_text(ec.value())};
    // Refused before any work when every name is taken; the name itself is
    // chosen only once the file is complete.
    if (auto free = first_free_name(dir, args.name); !free) return Error{free.error()};

    auto temporary = TemporaryOutput::create(dir);
    if (!temporary) return Error{"geçici dosya oluşturulamadı: " + temporary.error()};
    TemporaryOutput output = std::move(temporary.value());

    const bool batched = args.segments.size() > std::max<std::size_t>(settings.batch_size, 1);
    ProgressReporter progress(emit, args.segments, batched ? 1 - kJoinShare : 1.0);
    progress.start();
    const Status written =
        batched ? export_in_batches(args, info, source, output, settings, progress)
                : run_ffmpeg(export_arguments(args, info, source, output.path(), settings), output.path(), settings,
                             true, [&](double seconds) { progress.at(seconds); });
    if (!written) return Error{written.error()};
    progress.finish();

    for (int n = 0; n <= kMaxNameNumber; ++n) {
        const std::string candidate = n == 0 ? args.name : numbered_name(args.name, n);
        const std::string target = join_path(dir, candidate);
        const int e = move_without_replacing(output.path(), target);
        if (e == EEXIST) continue;
        if (e != 0) return Error{"dosya Downloads'a taşınamadı: " + os_error_text(e)};
        output.keep();
        return json{{"ok", true}, {"name", candidate}, {"path", target}};
    }
    return Error{no_free_name_text(args.name)};
}

bool dispatch_export_command(const std::string& name, const json& args, const EmitFn& emit, Responder respond,
                             const SourceRegistry& sources, const std::string& downloads_dir,
                             const ExportSettings& settings) {
    if (name != kExportCommand) return false;
    auto read = read_export_args(args);
    if (!read) {
        respond(Error{read.error()});
        return true;
    }
    if (auto checked = check_export_args(read.value()); !checked) {
        respond(Error{checked.error()});
        return true;
    }
    auto path = locate_source(sources, read.value().source);
    if (!path) {
        respond(Error{path.error()});
        return true;
    }
    run_blocking(
        std::string(kExportCommand),
        [emit, settings, downloads_dir, source = std::move(path.value()), a = std::move(read.value())]() {
            return run_export_job(emit, a, source, downloads_dir, settings);
        },
        std::move(respond));
    return true;
}

}  // namespace kv
