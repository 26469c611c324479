/*
 * Finds the recorded path for the page's source and publishes it, in that order, so a source that
 * cannot be located leaves the current URL working.
 */
#include "lib/preview/source_url_command.hpp"

#include "lib/preview/preview_source.hpp"

namespace kv {

Result<json> run_source_url_command(const CommandCall& call) {
    const CommandContext& context = call.context;
    auto path = locate_source(context.sources, source_key_of(call.args.member("source")));
    if (!path) return path.failure();
    auto published = publish_source(context.sources, context.media, path.value());
    if (!published) return published.failure();
    return json{{"url", published.value().url}};
}

}  // namespace kv
