#include "lib/dub/key_commands.hpp"

#include "lib/base/json_args.hpp"
#include "lib/commands/command_table.hpp"
#include "lib/dub/key_files.hpp"
#include "lib/dub/pipeline_task.hpp"
#include "lib/process/worker.hpp"

namespace kv {
namespace {

Result<std::string> read_service(const ArgumentReader& args) {
    auto service = args.text("service");
    if (!service) return service.failure();
    if (!known_key_service(service.value())) return args.error("service", "\"anthropic\" ya da \"elevenlabs\" olmalı");
    return service;
}

}  // namespace

void start_key_save_command(const CommandContext& context, const json& args, Responder respond) {
    const ArgumentReader reader = ArgumentReader::for_command(args, kKeySaveCommand);
    auto service = read_service(reader);
    if (!service) return respond(service.failure());
    auto key = reader.text("key");
    if (!key) return respond(key.failure());
    if (auto saved = save_key(context.folders.home, service.value(), key.value()); !saved)
        return respond(saved.failure());
    respond(json{{"service", service.value()}, {"saved", true}});
}

void start_key_delete_command(const CommandContext& context, const json& args, Responder respond) {
    auto service = read_service(ArgumentReader::for_command(args, kKeyDeleteCommand));
    if (!service) return respond(service.failure());
    if (auto deleted = delete_key(context.folders.home, service.value()); !deleted) return respond(deleted.failure());
    respond(json{{"service", service.value()}, {"saved", false}});
}

void start_key_test_command(const CommandContext& context, const json& args, Responder respond) {
    auto service = read_service(ArgumentReader::for_command(args, kKeyTestCommand));
    if (!service) return respond(service.failure());
    run_blocking(
        std::string(kKeyTestCommand),
        [settings = context.settings.dub, service = std::move(service.value())]() {
            return run_pipeline_task({{"--test-key=" + service}}, settings);
        },
        std::move(respond));
}

}  // namespace kv
