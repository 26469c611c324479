/*
 * Runs the dubbing script in a child Python process and relays each line it prints as a progress
 * event. run_dub_job first prepares the support folder, the script on disk and the interpreter,
 * and a failure at any step ends the job with an error text. It then reads standard output on the
 * calling thread while a second thread collects standard error, so it blocks until the child is
 * done. The exit status decides between the list of output names and the tail of standard error.
 * The UTF-8 helpers keep whatever the child prints fit for JSON.
 */
#include "lib/dub_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "lib/child_process.hpp"
#include "lib/embedded.hpp"

namespace kv {
namespace {

constexpr std::string_view kSupportFolder = "Library/Application Support/KavrinVideo";
constexpr std::string_view kScriptName = "dub.py";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it
// is malformed; `consumed` is then how many bytes one replacement character
// stands for (the longest start of a sequence that could still have been valid).
std::size_t utf8_sequence(std::string_view s, std::size_t& consumed, char32_t& cp) {
    // `s` must not be empty; callers test that before each call.
    const auto b0 = static_cast<unsigned char>(s[0]);
    consumed = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length;
    // These bounds apply to the second byte only. They shut out overlong forms, surrogates and
    // values past the Unicode range: after E0, for instance, a second byte below A0 would spell a
    // character that fits in two bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // E2 82 AC the value goes 0x02, 0x82, 0x20AC.
    char32_t value = b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char low = i == 1 ? lo : 0x80;
        const unsigned char high = i == 1 ? hi : 0xBF;
        if (b < low || b > high) return 0;
        value = (value << 6) | (b & 0x3F);
        // Counts only accepted bytes, so E2 82 41 fails with `consumed` at 2: one replacement
        // character covers two bytes, and the 41 is read again as "A".
        consumed = i + 1;
    }
    cp = value;
    return length;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t consumed;
        char32_t cp;
        const std::size_t n = utf8_sequence(s.substr(i), consumed, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_white_space(char32_t c) {
    // The characters with Unicode's White_Space property, listed here so that the answer does not
    // depend on the locale.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text counts as white space; a malformed byte counts as content.
bool only_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t consumed;
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text.substr(i), consumed, cp);
        if (n == 0 || !is_white_space(cp)) return false;
        i += n;
    }
    return true;
}

// A value shown in an error text: in double quotes, with control characters
// escaped and bytes that are not UTF-8 written as \xHH.
std::string quoted(std::string_view value) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t consumed;
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(value.substr(i), consumed, cp);
        if (n == 0) {
            // Every byte of the malformed stretch is shown, not one mark for the whole.
            for (std::size_t k = 0; k < consumed; ++k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(value[i + k]));
                out += hex;
            }
            i += consumed;
            continue;
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || cp == 0x7F) {
                    char hex[12];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
                    out += hex;
                } else {
                    out.append(value.substr(i, n));
                }
        }
        i += n;
    }
    return out + "\"";
}

Result<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return Error{"environment variable not found"};
    if (!valid_utf8(home)) return Error{"environment variable was not valid unicode: " + quoted(home)};
    // Copied, because a later change to the environment may invalidate getenv's pointer.
    return std::string(home);
}

std::string join_path(const std::string& base, std::string_view rest) {
    // An empty base leaves `rest` as it is; adding a slash would turn it into a path from the
    // root.
    if (base.empty()) return std::string(rest);
    if (base.back() == '/') return base + std::string(rest);
    return base + "/" + std::string(rest);
}

bool is_directory(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as one.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and every missing parent, with the mode the user's mask
// allows; a folder that is already there is fine.
Status make_folders(const std::string& path) {
    // The folder itself is tried first, and parents are visited only when the system reports one
    // missing, so the usual case costs a single call.
    if (path.empty() || mkdir(path.c_str(), 0777) == 0) return ok_status();
    if (errno == ENOENT) {
        std::string parent = path;
        while (!parent.empty() && parent.back() == '/') parent.pop_back();
        // "/a/b/c/" has lost its trailing slash by now and gives the parent "/a/b"; "/a" gives
        // "/"; a bare name gives an empty parent, which ends the recursion.
        const std::size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? std::string() : parent.substr(0, slash == 0 ? 1 : slash);
        if (!parent.empty() && parent != path) {
            if (auto made = make_folders(parent); !made) return made;
        }
        if (mkdir(path.c_str(), 0777) == 0) return ok_status();
    }
    // Kept before is_directory, whose stat call may overwrite errno.
    const int err = errno;
    // What stands at the path decides, not the error code: a folder that another job made in the
    // meantime is a success, a plain file of that name is not.
    if (is_directory(path)) return ok_status();
    return Error{os_error_text(err)};
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part of the bytes; the rest goes round again, and a call interrupted
        // by a signal is repeated.
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Error{os_error_text(errno)};
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

// Writes the script under a name of this thread's own and renames it into
// place: jobs may run side by side, and truncating the file in place could
// hand a half-written script to an interpreter that another job has just
// started on it.
Status install_script(const std::string& path, std::string_view script) {
    // The temporary file sits in the target's own folder because rename replaces a file atomically
    // only within one file system.
    const std::string temporary = path + "." + std::to_string(getpid()) + "-" + std::to_string(gettid()) + ".tmp";
    UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return Error{os_error_text(errno)};
    Status written = write_all(fd.get(), script);
    // Some file systems report a failed write only at close, so its result counts. The descriptor
    // is released first so that UniqueFd does not close it a second time.
    if (written && close(fd.release()) != 0) written = Error{os_error_text(errno)};
    if (written && rename(temporary.c_str(), path.c_str()) != 0) written = Error{os_error_text(errno)};
    // After any failure the temporary file goes, and a script installed earlier stays as it was.
    if (!written) unlink(temporary.c_str());
    return written;
}

std::string choose_interpreter(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        // A bare name is accepted without a check and ends the search, so candidates listed after
        // it are never reached.
        if (candidate.find('/') == std::string::npos) return candidate;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0) return candidate;
    }
    // When no candidate exists the last one is returned anyway, leaving the failure to show when
    // it is started.
    return candidates.empty() ? std::string("python3") : candidates.back();
}

std::string video_stem(const std::string& video) {
    const std::size_t slash = video.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = video.rfind('.');
    // A dot counts only inside the file name and not as its first character: "/v/a.b.mp4" gives
    // "/v/a.b", while "/v.1/clip" and "/v/.mp4" come back whole.
    if (dot == std::string::npos || dot <= name_start) return video;
    return video.substr(0, dot);
}

void emit_quietly(const EmitFn& emit, const json& payload) {
    try {
        emit(std::string(kDubProgressEvent), payload);
    } catch (...) {
        // A page that cannot take an event must not stop the run.
    }
}

}  // namespace

DubJobSettings production_dub_settings() {
    // The values are matched to the fields by position: script, interpreters, PATH.
    return DubJobSettings{
        embedded::pipeline_script(),
        {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3", "python3"},
        "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin",
    };
}

// The names are worked out from the arguments, not read from the run, so a change to the script's
// naming must be repeated here. For "/v/clip.mp4" and "female" the video is
// "/v/clip.dublaj-female.mp4", listed after the two subtitle files.
std::vector<std::string> dub_outputs(const std::string& video, const std::string& voice) {
    const std::string stem = video_stem(video);
    std::vector<std::string> outputs{stem + ".orijinal.srt", stem + ".turkce.srt"};
    if (voice == "both") {
        outputs.push_back(stem + ".dublaj-female.mp4");
        outputs.push_back(stem + ".dublaj-male.mp4");
    } else if (voice == "altyazi") {
        outputs.push_back(stem + ".altyazili.mp4");
    } else {
        outputs.push_back(stem + ".dublaj-" + voice + ".mp4");
    }
    return outputs;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        char32_t cp;
        const std::size_t n = utf8_sequence(bytes.substr(i), consumed, cp);
        if (n == 0) {
            // `consumed` is at least 1, so the loop moves on whatever the input is.
            out += kReplacement;
            i += consumed;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t seen = 0;
    while (start > 0 && seen < count) {
        --start;
        // Continuation bytes are stepped over without counting, so the cut never splits a
        // character of valid UTF-8: one character from the end of "aé" is both bytes of "é". A
        // text shorter than `count` comes back whole.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++seen;
    }
    return std::string(text.substr(start));
}

// Expects text already passed through utf8_lossy, since last_chars relies on valid UTF-8. Only the
// tail is tested for content.
std::string dub_failure_text(std::string_view stderr_text) {
    std::string tail = last_chars(stderr_text, kDubErrorTailChars);
    if (only_white_space(tail)) return std::string(kDubUnknownFailure);
    return tail;
}

Result<json> run_dub_job(const EmitFn& emit, const std::string& video, const std::string& voice,
                         const std::string& model, bool burn, const DubJobSettings& settings) {
    auto home = home_folder();
    if (!home) return Error{home.error()};

    const std::string support = join_path(home.value(), kSupportFolder);
    if (auto made = make_folders(support); !made) return Error{"klasör oluşturulamadı: " + made.error()};

    const std::string script_path = join_path(support, kScriptName);
    if (auto installed = install_script(script_path, settings.script); !installed)
        return Error{"betik yazılamadı: " + installed.error()};

    // "-u" turns off Python's output buffering; into a pipe, lines would otherwise arrive in large
    // batches instead of as they are printed.
    std::vector<std::string> args{"-u", script_path, video, "--voice", voice, "--model", model};
    if (burn) args.emplace_back("--burn");
    auto spawned =
        spawn_child(choose_interpreter(settings.interpreters), args, environment_with("PATH", settings.path_value));
    if (!spawned) return Error{"python başlatılamadı: " + spawned.error()};
    ChildProcess child = std::move(spawned.value());

    // Standard error is drained on its own thread while we read standard
    // output, so that neither pipe can fill up and stall the child.
    auto collected = std::make_shared<std::promise<std::string>>();
    std::future<std::string> stderr_future = collected->get_future();
    std::jthread collector;
    try {
        collector = std::jthread([fd = child.take_stderr(), collected]() mutable {
            std::string text;
            // An exception leaving the thread would end the whole program, so a failed read
            // becomes empty text and the promise is still fulfilled.
            try {
                text = read_to_end(fd.get());
            } catch (...) {
                text.clear();
            }
            fd.reset();
            collected->set_value(std::move(text));
        });
    } catch (const std::system_error& e) {
        return Error{"Dublaj başarısız: " + os_error_text(e.code().value())};
    }

    // Declared after the collector so that, should anything throw, our end of
    // standard output closes before the collector is joined.
    UniqueFd out = child.take_stdout();
    {
        LineReader reader(out.get());
        std::string line;
        // Lines that are not UTF-8 are passed on with replacement characters:
        // stopping here would close the pipe and kill the run with a broken pipe.
        while (reader.next(line) == LineReader::Outcome::line) emit_quietly(emit, json(utf8_lossy(line)));
    }
    // Closed before the wait: if reading stopped on an error, a child that is still writing gets a
    // broken pipe instead of filling it and never exiting.
    out.reset();

    auto status = child.wait();
    if (!status) {
        // Without a known exit the child may still hold standard error open, and joining could
        // block for good. The thread owns its descriptor and a share of the promise, so it can
        // finish alone.
        collector.detach();
        return Error{status.error()};
    }
    collector.join();
    std::string stderr_text;
    try {
        stderr_text = stderr_future.get();
    } catch (...) {
        stderr_text.clear();
    }

    // Standard error is used only for a failure; what a successful run wrote there is dropped.
    if (!status.value().success()) return Error{dub_failure_text(utf8_lossy(stderr_text))};
    return json{{"ok", true}, {"outputs", dub_outputs(video, voice)}};
}

}  // namespace kv
