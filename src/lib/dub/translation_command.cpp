#include "lib/dub/translation_command.hpp"

#include "lib/dub/dub_job.hpp"
#include "lib/dub/pipeline_result.hpp"

namespace kv {

Result<json> run_translation_command(const CommandCall& call) {
    // Nothing it prints belongs in a dubbing run's log.
    auto result =
        run_pipeline(EmitFn(), {call.args.text("video"), "--existing-translation"}, call.context.settings.dub);
    if (!result) return result.failure();
    return translation_answer(result.value());
}

}  // namespace kv
