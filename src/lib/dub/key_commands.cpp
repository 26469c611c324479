/*
 * Answers the page's calls to save, delete and test a service's key. Each command first passes
 * `service` through service_of, then hands over to the key files or, for the test, to a pipeline
 * run. Answers are built from the service name and a flag, or taken from the pipeline's result,
 * never from the `key` argument.
 */
#include "lib/dub/key_commands.hpp"

#include "lib/dub/dub_job.hpp"
#include "lib/dub/key_files.hpp"
#include "lib/dub/model_commands.hpp"

namespace kv {
namespace {

// `command` only names the caller in the error text, so the page sees which call was refused.
Result<std::string> service_of(const CommandCall& call, std::string_view command) {
    const std::string& service = call.args.text("service");
    if (!known_key_service(service))
        return Error{ErrorCode::invalid_argument,
                     std::string(command) + " komutu: `service` argümanı \"anthropic\" ya da \"elevenlabs\" olmalı"};
    return service;
}

}  // namespace

Result<json> run_key_save_command(const CommandCall& call) {
    auto service = service_of(call, "anahtar-kaydet");
    if (!service) return service.failure();
    if (auto saved = save_key(call.context.folders.home, service.value(), call.args.text("key")); !saved)
        return saved.failure();
    return json{{"service", service.value()}, {"saved", true}};
}

Result<json> run_key_delete_command(const CommandCall& call) {
    auto service = service_of(call, "anahtar-sil");
    if (!service) return service.failure();
    if (auto deleted = delete_key(call.context.folders.home, service.value()); !deleted) return deleted.failure();
    return json{{"service", service.value()}, {"saved", false}};
}

Result<json> run_key_test_command(const CommandCall& call) {
    auto service = service_of(call, "anahtar-sina");
    if (!service) return service.failure();
    // Service and option travel as one argument, such as "--test-key=anthropic". The empty EmitFn
    // drops progress lines, so none reach the page as dubbing progress.
    auto result = run_pipeline(EmitFn(), {"--test-key=" + service.value()}, call.context.settings.dub, call.stop);
    if (!result) return settings_task_failure(result.failure());
    return result;
}

}  // namespace kv
