#include "lib/preview/source_url_command.hpp"

#include "lib/base/json_args.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/preview/preview_source.hpp"
#include "lib/preview/sources.hpp"

namespace kv {

void start_source_url_command(const CommandContext& context, const json& args, Responder respond) {
    auto key = read_source_argument(ArgumentReader::for_command(args, kSourceUrlCommand));
    if (!key) return respond(key.failure());
    auto path = locate_source(context.sources, key.value());
    if (!path) return respond(path.failure());
    auto published = publish_source(context.sources, context.media, path.value());
    if (!published) return respond(published.failure());
    respond(json{{"url", published.value().url}});
}

}  // namespace kv
