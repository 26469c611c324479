#include "lib/dub/dub_job.hpp"

#include <sys/stat.h>

#include <optional>

#include "lib/app/embedded.hpp"
#include "lib/base/output_files.hpp"
#include "lib/base/paths.hpp"
#include "lib/base/text.hpp"
#include "lib/dub/pipeline_result.hpp"
#include "lib/dub/program_path.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"

namespace kv {
namespace {

constexpr std::string_view kScriptName = "dub.pyz";

Result<std::string> home_folder(const GetEnvFn& env) {
    auto home = env("HOME");
    if (!home) return Error{ErrorCode::environment, "environment variable not found"};
    if (!valid_utf8(*home))
        return Error{ErrorCode::environment, "environment variable was not valid unicode: " + quote(*home)};
    return *home;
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
    if (!emit) return;
    try {
        emit(std::string(kDubProgressEvent), payload);
    } catch (...) {
        // A page that cannot take an event must not stop the run.
    }
}

std::string temp_root() {
    const std::string tmp = process_env("TMPDIR").value_or("");
    return !tmp.empty() && tmp.front() == '/' ? tmp : "/tmp";
}

}  // namespace

DubJobSettings production_dub_settings() {
    return DubJobSettings{
        embedded::pipeline_script(),
        {"/opt/homebrew/bin/python3", "/usr/local/bin/python3", "/usr/bin/python3", "python3"},
        dubbing_program_path(running_executable(), process_env),
        temp_root(),
    };
}

Result<std::string> pipeline_folder(const GetEnvFn& env) {
    const std::string data = env("XDG_DATA_HOME").value_or("");
    if (!data.empty() && data.front() == '/') return join_path(data, "kavrinvideo");
    auto home = home_folder(env);
    if (!home) return home.failure();
    return join_path(home.value(), ".local/share/kavrinvideo");
}

std::string dub_failure_text(std::string_view stderr_text) {
    std::string tail = last_chars(stderr_text, kDubErrorTailChars);
    if (only_white_space(tail)) return std::string(kDubUnknownFailure);
    return tail;
}

Result<json> run_pipeline(const EmitFn& emit, const std::vector<std::string>& args, const DubJobSettings& settings,
                          const StopSignal* stop) {
    auto folder = pipeline_folder(process_env);
    if (!folder) return folder.failure();
    if (auto made = make_folders(folder.value()); !made) return made.failure().prefixed("klasör oluşturulamadı: ");
    if (auto installed = install_script(folder.value(), settings.script); !installed)
        return installed.failure().prefixed("betik yazılamadı: ");

    std::vector<std::string> argv{"-u", join_path(folder.value(), kScriptName)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::optional<std::string> result_line;
    ProgramOptions options;
    options.on_line = [&](const std::string& line) {
        if (is_result_line(line)) {
            result_line = line;
            return;
        }
        // Lines that are not UTF-8 are passed on with replacement characters:
        // stopping there would close the pipe and kill the run with a broken pipe.
        emit_quietly(emit, json(utf8_lossy(line)));
    };
    options.stop = stop;
    options.stop_grace = settings.stop_grace;
    // The pipeline says on standard error how far it got before the stop.
    options.keep_stopped_run = true;
    auto run = run_program(choose_interpreter(settings.interpreters), argv,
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
    if (!result_line) return Error{ErrorCode::program_failed, std::string(kDubUnknownFailure)};
    return read_result_line(*result_line);
}

}  // namespace kv
