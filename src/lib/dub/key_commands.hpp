#pragma once
// The services' keys, from the dubbing dialog (see key_files.hpp):
//
//   anahtar-kaydet  {"service", "key"}  → {"service", "saved": true}
//   anahtar-sil     {"service"}         → {"service", "saved": false}
//   anahtar-sina    {"service"}         → {"service", "ok": true}, or the service's
//                                          refusal with the key masked
//
// `service` is "anthropic" or "elevenlabs". No answer and no error text ever
// holds a key: the page learns only whether one is saved (`modeller`).
#include <string_view>

#include "lib/base/host.hpp"

namespace kv {

struct CommandContext;

inline constexpr std::string_view kKeySaveCommand = "anahtar-kaydet";
inline constexpr std::string_view kKeyDeleteCommand = "anahtar-sil";
inline constexpr std::string_view kKeyTestCommand = "anahtar-sina";

void start_key_save_command(const CommandContext& context, const json& args, Responder respond);
void start_key_delete_command(const CommandContext& context, const json& args, Responder respond);
// The pipeline reads the saved key itself and hands it to curl on curl's
// standard input: the key is on no command line.
void start_key_test_command(const CommandContext& context, const json& args, Responder respond);

}  // namespace kv
