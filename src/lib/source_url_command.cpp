#include "lib/source_url_command.hpp"

#include "lib/command_table.hpp"
#include "lib/json_args.hpp"
#include "lib/sources.hpp"

namespace kv {

void start_source_url_command(const CommandContext& context, const json& args, Responder respond) {
    auto key = read_source_argument(ArgumentReader::for_command(args, kSourceUrlCommand));
    if (!key) return respond(key.failure());
    auto path = locate_source(context.sources, key.value());
    if (!path) return respond(path.failure());
    if (context.media.port() == 0) {
        if (auto started = context.media.start(); !started)
            return respond(started.failure().prefixed("önizleme sunucusu başlatılamadı: "));
    }
    respond(json{{"url", context.media.url_for(path.value())}});
}

}  // namespace kv
