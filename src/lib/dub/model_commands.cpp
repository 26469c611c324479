#include "lib/dub/model_commands.hpp"

#include "lib/base/json_args.hpp"
#include "lib/bridge/scope.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/commands/stop_command.hpp"
#include "lib/dub/pipeline_task.hpp"
#include "lib/process/worker.hpp"

namespace kv {
namespace {

Result<std::string> read_model(const ArgumentReader& args) {
    auto model = args.os_text("model");
    if (!model) return model.failure();
    if (model.value().empty() || model.value().size() > kMaxModelName)
        return args.error("model", "1 ile " + std::to_string(kMaxModelName) + " bayt arasında olmalı");
    return model;
}

void emit_quietly(const EmitFn& emit, const json& payload) {
    try {
        emit(std::string(kModelProgressEvent), payload);
    } catch (...) {
        // A page that cannot take an event must not stop the download.
    }
}

}  // namespace

void start_model_status_command(const CommandContext& context, const json&, Responder respond) {
    run_blocking(
        std::string(kModelStatusCommand),
        [settings = context.settings.dub]() { return run_pipeline_task({{"--model-status"}}, settings); },
        std::move(respond));
}

void start_model_download_command(const CommandContext& context, const json& args, Responder respond) {
    const ArgumentReader reader = ArgumentReader::for_command(args, kModelDownloadCommand);
    auto model = read_model(reader);
    if (!model) return respond(model.failure());
    auto name = read_job_name(reader);
    if (!name) return respond(name.failure());
    auto job = context.jobs.begin(name.value());
    if (!job) return respond(job.failure());
    run_blocking(
        std::string(kModelDownloadCommand),
        [emit = context.emit, settings = context.settings.dub, model = std::move(model.value()),
         job = std::move(job.value())]() {
            PipelineTask task;
            // "=" keeps a name that begins with a dash a value, never an option.
            task.args = {"--download-model=" + model};
            task.on_progress = [&](const json& line) {
                if (auto it = line.find("progress"); it != line.end() && it->is_object()) emit_quietly(emit, *it);
            };
            task.stop = &job->stop_signal();
            return run_pipeline_task(task, settings);
        },
        std::move(respond));
}

void start_model_import_command(const CommandContext& context, const json& args, Responder respond) {
    const ArgumentReader reader = ArgumentReader::for_command(args, kModelImportCommand);
    auto path = reader.os_text("path");
    if (!path) return respond(path.failure());
    if (path.value().empty() || path.value().front() != '/')
        return respond(reader.error("path", "mutlak bir yol olmalı"));
    auto model = read_model(reader);
    if (!model) return respond(model.failure());
    // Only the user's own files; the pipeline reads the file the scope judged,
    // where a link leads.
    if (auto allowed = FileScope(context.folders).check(path.value()); !allowed) return respond(allowed.failure());
    const std::string resolved = canonical_as_far_as_exists(path.value());
    run_blocking(
        std::string(kModelImportCommand),
        [settings = context.settings.dub, resolved, model = std::move(model.value())]() {
            return run_pipeline_task({{"--import-model=" + resolved, "--model=" + model}}, settings);
        },
        std::move(respond));
}

}  // namespace kv
