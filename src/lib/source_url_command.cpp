/*
 * Gives the page a URL for a source it names: the arguments become a key, the key a path, and the
 * path an address from the media server. The first step that fails answers with its failure and
 * ends the command, so each call responds once.
 */
#include "lib/source_url_command.hpp"

#include "lib/command_table.hpp"
#include "lib/json_args.hpp"
#include "lib/sources.hpp"

namespace kv {

Result<std::string> publish_to_preview(MediaServer& media, const std::string& path) {
    auto url = media.publish(path);
    if (!url) return url.failure().prefixed("önizleme sunucusu başlatılamadı: ");
    return url;
}

void start_source_url_command(const CommandContext& context, const json& args, Responder respond) {
    auto key = read_source_argument(ArgumentReader::for_command(args, kSourceUrlCommand));
    if (!key) return respond(key.failure());
    auto path = locate_source(context.sources, key.value());
    if (!path) return respond(path.failure());
    auto url = publish_to_preview(context.media, path.value());
    if (!url) return respond(url.failure());
    respond(json{{"url", url.value()}});
}

}  // namespace kv
