#pragma once
// `ceviri`: whether the video the dubbing dialog chose already has its
// Turkish SRT beside it, to be voiced again without a new translation.
//
// Takes {"video": string} and answers {"srt": path} or {"srt": null}. It
// tells only whether that one file is there, never what is in it.
#include <string_view>

#include "lib/base/host.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kTranslationCommand = "ceviri";

void start_translation_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
