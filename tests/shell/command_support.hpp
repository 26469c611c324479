#pragma once
// A command context of the tests' own, with its own registry of loaded files,
// its own media server and a file scope that grants nothing until a test
// says where its files are.
#include "lib/commands/command_table.hpp"

namespace kv::testing {

struct TestCommands {
    SourceRegistry sources;
    MediaServer media;
    FrameCache frames{""};
    JobRegistry jobs;
    FileScope scope{UserFolders{}};

    CommandContext context(
        EmitFn emit = [](const std::string&, const json&) {}, CommandSettings settings = {},
        std::string downloads = {}) {
        UserFolders folders;
        folders.downloads = std::move(downloads);
        return CommandContext{std::move(emit), sources, media, frames, jobs, std::move(folders), std::move(settings)};
    }

    bool dispatch(const CommandContext& with, const std::string& name, const json& args, Responder respond) {
        return dispatch_command(with, scope, name, args, std::move(respond));
    }
};

}  // namespace kv::testing
