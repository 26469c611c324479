/*
 * Answers the page's question by locating the source, probing it and passing the result to
 * lossless_source_check, with each step's failure returned unchanged.
 */
#include "lib/save/lossless_command.hpp"

#include "lib/save/lossless_job.hpp"
#include "lib/save/media_probe.hpp"

namespace kv {

Result<json> run_lossless_command(const CommandCall& call) {
    auto path = locate_source(call.context.sources, source_key_of(call.args.member("source")));
    if (!path) return path.failure();
    const ExportSettings& settings = call.context.settings.save;
    auto info = probe_media(path.value(), settings.ffprobe, settings.path_value, nullptr, settings.stall_limit);
    if (!info) return info.failure();
    auto why = lossless_source_check(path.value(), info.value(), settings);
    if (!why) return why.failure();
    // No reason means nothing found so far stands against copying.
    if (!why.value()) return json{{"lossless", true}};
    return json{{"lossless", false}, {"reason", *why.value()}};
}

}  // namespace kv
