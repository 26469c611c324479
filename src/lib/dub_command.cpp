/*
 * Turns the page's JSON arguments into a dubbing run on a worker thread. Arguments are read and
 * the job registered on the calling thread, so a fault in either is answered before any work
 * starts. The responder is used once: here for such a fault, or by the worker with the run's
 * outcome.
 */
#include "lib/dub_command.hpp"

#include "lib/command_table.hpp"
#include "lib/dub_job.hpp"
#include "lib/json_args.hpp"
#include "lib/worker.hpp"

namespace kv {

Result<DubArgs> read_dub_args(const json& json_args) {
    const ArgumentReader args = ArgumentReader::for_command(json_args, kDubCommand);
    DubArgs out;
    auto video = args.text("video");
    if (!video) return video.failure();
    out.video = std::move(video.value());
    auto voice = args.text("voice");
    if (!voice) return voice.failure();
    out.voice = std::move(voice.value());
    auto model = args.text("model");
    if (!model) return model.failure();
    out.model = std::move(model.value());
    auto burn = args.boolean("burn");
    if (!burn) return burn.failure();
    out.burn = burn.value();
    return out;
}

void start_dub_command(const CommandContext& context, const json& args, Responder respond) {
    auto read = read_dub_args(args);
    if (!read) return respond(read.failure());
    // Nameless: only the window's closing stops a run for now.
    auto job = context.jobs.begin("");
    if (!job) return respond(job.failure());
    run_blocking(
        std::string(kDubCommand),
        [emit = context.emit, dub = context.settings.dub, a = std::move(read.value()), job = std::move(job.value())]() {
            return run_dub_job(emit, a.video, a.voice, a.model, a.burn, dub, &job->stop_signal());
        },
        std::move(respond));
}

}  // namespace kv
