#include "lib/commands/command_table.hpp"

#include <string_view>

#include "lib/commands/stop_command.hpp"
#include "lib/dub/dub_command.hpp"
#include "lib/dub/key_commands.hpp"
#include "lib/dub/model_commands.hpp"
#include "lib/dub/translation_command.hpp"
#include "lib/preview/source_url_command.hpp"
#include "lib/save/export_args.hpp"
#include "lib/save/export_command.hpp"

namespace kv {
namespace {

struct CommandRow {
    std::string_view name;
    void (*start)(const CommandContext& context, const json& args, Responder respond);
};

// One row per command; a new command is one more row.
constexpr CommandRow kCommands[] = {
    {kDubCommand, &start_dub_command},
    {kExportCommand, &start_export_command},
    {kSourceUrlCommand, &start_source_url_command},
    {kStopCommand, &start_stop_command},
    {kTranslationCommand, &start_translation_command},
    {kModelStatusCommand, &start_model_status_command},
    {kModelDownloadCommand, &start_model_download_command},
    {kModelImportCommand, &start_model_import_command},
    {kKeySaveCommand, &start_key_save_command},
    {kKeyDeleteCommand, &start_key_delete_command},
    {kKeyTestCommand, &start_key_test_command},
};

}  // namespace

bool dispatch_command(const CommandContext& context, const std::string& name, const json& args, Responder respond) {
    for (const auto& command : kCommands) {
        if (command.name == name) {
            command.start(context, args, std::move(respond));
            return true;
        }
    }
    return false;
}

}  // namespace kv
