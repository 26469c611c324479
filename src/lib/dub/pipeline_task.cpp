/*
 * Starts the pipeline's script with a task's options and boils its output down to one JSON object
 * or one error. While the program runs, each line replaces the remembered result, and lines that
 * are no result may go to the task's progress callback. Once it has ended, the stop, the exit
 * status and the remembered result are judged in that order.
 */
#include "lib/dub/pipeline_task.hpp"

#include "lib/base/text.hpp"
#include "lib/process/child_process.hpp"
#include "lib/process/program_runner.hpp"

namespace kv {
namespace {

constexpr std::string_view kResultMark = R"({"result":)";

std::string failure_text(const std::string& err_tail, std::string_view fallback) {
    std::string tail = last_chars(utf8_lossy(err_tail), kDubErrorTailChars);
    return only_white_space(tail) ? std::string(fallback) : tail;
}

}  // namespace

std::optional<json> result_of(std::string_view line) {
    if (!line.starts_with(kResultMark)) return std::nullopt;
    json parsed = json::parse(line, nullptr, false);
    // No second key is accepted: {"result":{},"x":1} is not a result and goes on as progress.
    if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1 || !parsed["result"].is_object())
        return std::nullopt;
    return parsed["result"];
}

Result<json> run_pipeline_task(const PipelineTask& task, const DubJobSettings& settings) {
    auto script = install_pipeline(settings);
    if (!script) return script.failure();
    std::vector<std::string> args{"-u", script.value()};
    args.insert(args.end(), task.args.begin(), task.args.end());

    std::optional<json> result;
    ProgramOptions options;
    options.on_line = [&](const std::string& line) {
        // Only the last line may be the result: one seen earlier is forgotten.
        result = result_of(line);
        if (result || !task.on_progress) return;
        json parsed = json::parse(line, nullptr, false);
        if (parsed.is_object()) task.on_progress(parsed);
    };
    options.stop = task.stop;
    options.stop_grace = settings.stop_grace;
    // A stopped run then comes back as a value, so its last error output can still be quoted
    // below.
    options.keep_stopped_run = true;
    auto run =
        run_program(pipeline_interpreter(settings), args, environment_with("PATH", settings.path_value), options);
    if (!run) {
        if (run.error_code() == ErrorCode::stopped) return Error{ErrorCode::stopped, std::string(kTaskStopped)};
        if (run.error_code() == ErrorCode::start_failed) return run.failure().prefixed("python başlatılamadı: ");
        return run.failure();
    }
    // Checked before the exit status, or a stop that ended the program unsuccessfully would be
    // reported as program_failed.
    if (run.value().stopped) return Error{ErrorCode::stopped, failure_text(run.value().err_tail, kTaskStopped)};
    if (!run.value().status.success())
        return Error{ErrorCode::program_failed, failure_text(run.value().err_tail, kTaskUnknownFailure)};
    // A clean exit still fails when the last line was not a result.
    if (!result) return Error{ErrorCode::program_failed, std::string(kTaskUnknownFailure)};
    return std::move(*result);
}

}  // namespace kv
