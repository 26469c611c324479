#include "lib/dub/dub_job.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "lib/app/embedded.hpp"
#include "lib/base/output_files.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"
#include "lib/dub/dub_review.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"

namespace kv {
namespace {

constexpr std::string_view kSupportFolder = "Library/Application Support/KavrinVideo";
constexpr std::string_view kScriptName = "dub.py";

Result<std::string> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return Error{ErrorCode::environment, "environment variable not found"};
    if (!valid_utf8(home))
        return Error{ErrorCode::environment, "environment variable was not valid unicode: " + quote(home)};
    return std::string(home);
}

// Writes the script beside its place and renames it there: jobs may run side
// by side, and truncating the file in place could hand a half-written script
// to an interpreter that another job has just started on it.
Status install_script(const std::string& folder, std::string_view script) {
    auto temporary = TemporaryFile::create(folder, kScriptName);
    if (!temporary) return temporary.failure();
    if (auto written = temporary.value().write(script); !written) return written;
    return temporary.value().replace(join_path(folder, kScriptName));
}

std::string choose_interpreter(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        if (candidate.find('/') == std::string::npos) return candidate;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0) return candidate;
    }
    return candidates.empty() ? std::string("python3") : candidates.back();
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
    return DubJobSettings{
        embedded::pipeline_script(),
        {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3", "python3"},
        "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin",
    };
}

std::string dub_stem(const std::string& video) {
    const std::size_t slash = video.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = video.rfind('.');
    if (dot == std::string::npos || dot <= name_start) return video;
    return video.substr(0, dot);
}

std::vector<std::string> dub_outputs(const std::string& video, const std::string& voice) {
    return dub_outputs(DubRequest{video, voice, "", false});
}

std::vector<std::string> dub_outputs(const DubRequest& request) {
    const std::string stem = dub_stem(request.video);
    std::vector<std::string> outputs;
    // A reused translation is read, not made; an edited one is written anew.
    if (!request.reuse && !request.texts) outputs.push_back(stem + ".orijinal.srt");
    if (!request.reuse || request.texts) outputs.push_back(stem + ".turkce.srt");
    if (request.review) return outputs;
    if (request.voice == "both") {
        outputs.push_back(stem + ".dublaj-female.mp4");
        outputs.push_back(stem + ".dublaj-male.mp4");
    } else if (request.voice == "altyazi") {
        outputs.push_back(stem + ".altyazili.mp4");
    } else {
        outputs.push_back(stem + ".dublaj-" + request.voice + ".mp4");
    }
    return outputs;
}

std::vector<std::string> dub_script_arguments(const DubRequest& request) {
    std::vector<std::string> args{request.video, "--voice", request.voice, "--model", request.model};
    if (request.burn) args.emplace_back("--burn");
    if (request.reuse || request.texts) args.emplace_back("--reuse-translation");
    if (request.review) args.emplace_back("--stop-after-translation");
    return args;
}

std::string dub_failure_text(std::string_view stderr_text) {
    std::string tail = last_chars(stderr_text, kDubErrorTailChars);
    if (only_white_space(tail)) return std::string(kDubUnknownFailure);
    return tail;
}

Result<std::string> install_pipeline(const DubJobSettings& settings) {
    auto home = home_folder();
    if (!home) return home.failure();
    const std::string support = join_path(home.value(), kSupportFolder);
    if (auto made = make_folders(support); !made) return made.failure().prefixed("klasör oluşturulamadı: ");
    if (auto installed = install_script(support, settings.script); !installed)
        return installed.failure().prefixed("betik yazılamadı: ");
    return join_path(support, kScriptName);
}

std::string pipeline_interpreter(const DubJobSettings& settings) { return choose_interpreter(settings.interpreters); }

Result<json> run_dub_job(const EmitFn& emit, const DubRequest& request, const DubJobSettings& settings,
                         const StopSignal* stop) {
    auto script = install_pipeline(settings);
    if (!script) return script.failure();
    // The edited texts reach the pipeline as a file beside the video, never
    // on its command line.
    if (request.texts)
        if (auto written = write_edited_translation(request.video, *request.texts); !written) return written.failure();

    std::vector<std::string> args{"-u", script.value()};
    for (auto& arg : dub_script_arguments(request)) args.push_back(std::move(arg));
    ProgramOptions options;
    // Lines that are not UTF-8 are passed on with replacement characters:
    // stopping there would close the pipe and kill the run with a broken pipe.
    options.on_line = [&](const std::string& line) { emit_quietly(emit, json(utf8_lossy(line))); };
    options.stop = stop;
    options.stop_grace = settings.stop_grace;
    // The pipeline says on standard error how far it got before the stop.
    options.keep_stopped_run = true;
    auto run = run_program(choose_interpreter(settings.interpreters), args,
                           environment_with("PATH", settings.path_value), options);
    if (!run) {
        if (run.error_code() == ErrorCode::stopped) return Error{ErrorCode::stopped, std::string(kDubStopped)};
        if (run.error_code() == ErrorCode::start_failed) return run.failure().prefixed("python başlatılamadı: ");
        return run.failure();  // waiting for the child failed: the system's text alone
    }
    const std::string err_tail = utf8_lossy(run.value().err_tail);
    if (run.value().stopped) {
        if (only_white_space(last_chars(err_tail, kDubErrorTailChars)))
            return Error{ErrorCode::stopped, std::string(kDubStopped)};
        return Error{ErrorCode::stopped, dub_failure_text(err_tail)};
    }
    if (!run.value().status.success()) return Error{ErrorCode::program_failed, dub_failure_text(err_tail)};
    json answer{{"ok", true}, {"outputs", dub_outputs(request)}};
    if (request.review) {
        auto segments = review_segments(request.video);
        if (!segments) return segments.failure();
        answer["segments"] = std::move(segments.value());
    }
    return answer;
}

}  // namespace kv
