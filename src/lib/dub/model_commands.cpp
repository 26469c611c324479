#include "lib/dub/model_commands.hpp"

#include "lib/bridge/scope.hpp"
#include "lib/dub/dub_job.hpp"

namespace kv {
namespace {

// Emits the object under "progress" of each progress line as a
// `model-progress` event; other lines are passed over.
EmitFn model_progress(const EmitFn& emit) {
    return [emit](const std::string&, const json& line) {
        if (!line.is_string()) return;
        const json parsed = json::parse(line.get<std::string>(), nullptr, false);
        if (!parsed.is_object()) return;
        const auto progress = parsed.find("progress");
        if (progress == parsed.end() || !progress->is_object()) return;
        try {
            emit(std::string(kModelProgressEvent), *progress);
        } catch (...) {
            // A page that cannot take an event must not stop the download.
        }
    };
}

Result<json> settings_task(const CommandCall& call, const std::vector<std::string>& args, const EmitFn& emit = {}) {
    auto result = run_pipeline(emit, args, call.context.settings.dub, call.stop);
    if (!result) return settings_task_failure(result.failure());
    return result;
}

}  // namespace

Error settings_task_failure(const Error& error) {
    if (error.text == kDubUnknownFailure) return Error{error.code, "İşlem başarısız (bilinmeyen hata)"};
    if (error.text == kDubStopped) return Error{error.code, "Durduruldu."};
    return error;
}

Result<json> run_model_status_command(const CommandCall& call) { return settings_task(call, {"--model-status"}); }

Result<json> run_model_download_command(const CommandCall& call) {
    // "=" keeps a name that begins with a dash the option's value.
    return settings_task(call, {"--download-model=" + call.args.text("model")}, model_progress(call.context.emit));
}

Result<json> run_model_import_command(const CommandCall& call) {
    // The pipeline reads the file the scope judged, where a link leads.
    return settings_task(call, {"--import-model=" + canonical_as_far_as_exists(call.args.text("path")),
                                "--model=" + call.args.text("model")});
}

}  // namespace kv
