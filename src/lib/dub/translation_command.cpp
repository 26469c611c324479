#include "lib/dub/translation_command.hpp"

#include "lib/base/json_args.hpp"
#include "lib/dub/dub_review.hpp"

namespace kv {

void start_translation_command(const CommandContext&, const json& args, Responder respond) {
    auto video = ArgumentReader::for_command(args, kTranslationCommand).os_text("video");
    if (!video) return respond(video.failure());
    const auto srt = existing_translation(video.value());
    respond(json{{"srt", srt ? json(*srt) : json(nullptr)}});
}

}  // namespace kv
