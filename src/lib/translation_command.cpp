/*
 * Looks for an existing translation of the named video and replies with it as "srt", or with null
 * when there is none, which is not an error.
 */
#include "lib/translation_command.hpp"

#include "lib/dub_review.hpp"
#include "lib/json_args.hpp"

namespace kv {

void start_translation_command(const CommandContext&, const json& args, Responder respond) {
    auto video = ArgumentReader::for_command(args, kTranslationCommand).os_text("video");
    if (!video) return respond(video.failure());
    const auto srt = existing_translation(video.value());
    respond(json{{"srt", srt ? json(*srt) : json(nullptr)}});
}

}  // namespace kv
