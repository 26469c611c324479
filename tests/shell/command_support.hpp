#pragma once
// A command context of the tests' own, with its own registry of loaded files
// and its own media server.
#include "lib/commands/command_table.hpp"

namespace kv::testing {

struct TestCommands {
    SourceRegistry sources;
    MediaServer media;
    JobRegistry jobs;

    CommandContext context(
        EmitFn emit = [](const std::string&, const json&) {}, CommandSettings settings = {},
        std::string downloads = {}) {
        UserFolders folders;
        folders.downloads = std::move(downloads);
        return CommandContext{std::move(emit), sources, media, jobs, std::move(folders), std::move(settings)};
    }
};

}  // namespace kv::testing
