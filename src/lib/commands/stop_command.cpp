#include "lib/commands/stop_command.hpp"

#include "lib/commands/command_table.hpp"

namespace kv {

Result<std::string> read_job_name(const ArgumentReader& args) {
    if (!args.find("job")) return std::string();
    auto name = args.text("job");
    if (!name) return name.failure();
    if (name.value().empty() || name.value().size() > kMaxJobName)
        return args.error("job", "1 ile " + std::to_string(kMaxJobName) + " bayt arasında olmalı");
    return name;
}

void start_stop_command(const CommandContext& context, const json& args, Responder respond) {
    const ArgumentReader reader = ArgumentReader::for_command(args, kStopCommand);
    if (!reader.find("job")) return respond(reader.error("job", "eksik"));
    auto name = read_job_name(reader);
    if (!name) return respond(name.failure());
    respond(json{{"stopped", context.jobs.stop(name.value())}});
}

}  // namespace kv
