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
#include "lib/commands/command.hpp"

namespace kv {

Result<json> run_key_save_command(const CommandCall& call);
Result<json> run_key_delete_command(const CommandCall& call);
// The pipeline reads the saved key itself and hands it to curl on curl's
// standard input: the key is on no command line.
Result<json> run_key_test_command(const CommandCall& call);

}  // namespace kv
