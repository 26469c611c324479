#include "lib/dub/dub_command.hpp"

#include "lib/base/json_args.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/commands/stop_command.hpp"
#include "lib/process/worker.hpp"

namespace kv {
namespace {

Result<std::optional<std::vector<std::string>>> optional_texts(const ArgumentReader& args) {
    if (!args.find("texts")) return std::optional<std::vector<std::string>>();
    constexpr std::string_view kShape = "metin dizisi olmalı";
    auto list = args.array("texts", kShape);
    if (!list) return list.failure();
    std::vector<std::string> texts;
    for (const json& text : *list.value()) {
        if (!text.is_string()) return args.error("texts", kShape);
        texts.push_back(text.get<std::string>());
    }
    return std::optional(std::move(texts));
}

}  // namespace

Result<DubArgs> read_dub_args(const json& json_args) {
    const ArgumentReader args = ArgumentReader::for_command(json_args, kDubCommand);
    DubArgs out;
    DubRequest& r = out.request;
    auto video = args.os_text("video");
    if (!video) return video.failure();
    r.video = std::move(video.value());
    auto voice = args.os_text("voice");
    if (!voice) return voice.failure();
    r.voice = std::move(voice.value());
    auto model = args.os_text("model");
    if (!model) return model.failure();
    r.model = std::move(model.value());
    auto burn = args.boolean("burn");
    if (!burn) return burn.failure();
    r.burn = burn.value();
    auto job = read_job_name(args);
    if (!job) return job.failure();
    out.job = std::move(job.value());
    auto review = args.optional_boolean("review");
    if (!review) return review.failure();
    r.review = review.value();
    auto reuse = args.optional_boolean("reuse");
    if (!reuse) return reuse.failure();
    r.reuse = reuse.value();
    auto texts = optional_texts(args);
    if (!texts) return texts.failure();
    r.texts = std::move(texts.value());
    return out;
}

void start_dub_command(const CommandContext& context, const json& args, Responder respond) {
    auto read = read_dub_args(args);
    if (!read) return respond(read.failure());
    auto job = context.jobs.begin(read.value().job);
    if (!job) return respond(job.failure());
    run_blocking(
        std::string(kDubCommand),
        [emit = context.emit, dub = context.settings.dub, r = std::move(read.value().request),
         job = std::move(job.value())]() { return run_dub_job(emit, r, dub, &job->stop_signal()); },
        std::move(respond));
}

}  // namespace kv
