/*
 * Passes the page's job name to the job registry and wraps its yes-or-no answer as JSON.
 */
#include "lib/commands/stop_command.hpp"

namespace kv {

Result<json> run_stop_command(const CommandCall& call) {
    return json{{"stopped", call.context.jobs.stop(call.args.text("job"))}};
}

}  // namespace kv
