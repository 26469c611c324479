#include "lib/save/lossless_command.hpp"

#include "lib/command_table.hpp"
#include "lib/json_args.hpp"
#include "lib/media_probe.hpp"
#include "lib/save/lossless_job.hpp"
#include "lib/sources.hpp"
#include "lib/worker.hpp"

namespace kv {

void start_lossless_command(const CommandContext& context, const json& args, Responder respond) {
    auto key = read_source_argument(ArgumentReader::for_command(args, kLosslessCommand));
    if (!key) return respond(key.failure());
    auto path = locate_source(context.sources, key.value());
    if (!path) return respond(path.failure());
    run_blocking(
        std::string(kLosslessCommand),
        [settings = context.settings.save, source = std::move(path.value())]() -> Result<json> {
            auto info = probe_media(source, settings.ffprobe, settings.path_value, nullptr, settings.stall_limit);
            if (!info) return info.failure();
            auto why = lossless_source_check(source, info.value(), settings);
            if (!why) return why.failure();
            if (!why.value()) return json{{"lossless", true}};
            return json{{"lossless", false}, {"reason", *why.value()}};
        },
        std::move(respond));
}

}  // namespace kv
