/*
 * Turns a command name and its JSON arguments into work on a thread of its own. dispatch_command
 * looks the name up in kCommands and calls the row's start function, which reads the arguments on
 * the calling thread and either answers with the first fault or hands a closure to run_blocking.
 * From there the responder goes with the worker, which calls it once, with the result or with an
 * error text.
 */
#include "lib/commands.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/child_process.hpp"

namespace kv {
namespace {

std::string argument_error(std::string_view command, std::string_view argument, std::string_view problem) {
    return std::string(command) + " komutu: `" + std::string(argument) + "` argümanı " + std::string(problem);
}

// A missing member and `args` that is not an object both give null. A member present with the JSON
// value null is found, so it is refused for its type and not as missing.
const json* find_argument(const json& args, const char* name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

Result<std::string> read_text(const json& args, const char* name) {
    const json* value = find_argument(args, name);
    if (value == nullptr) return Error{argument_error(kDubCommand, name, "eksik")};
    if (!value->is_string()) return Error{argument_error(kDubCommand, name, "metin olmalı")};
    return value->get<std::string>();
}

void start_dub(const json& args, const EmitFn& emit, Responder respond, const CommandSettings& settings) {
    auto read = read_dub_args(args);
    if (!read) {
        respond(Error{read.error()});
        return;
    }
    // The closure runs after this function has returned, so it holds its own copies of the emitter
    // and the settings and takes over the arguments; a reference to a parameter could dangle by
    // then.
    run_blocking(
        std::string(kDubCommand),
        [emit, dub = settings.dub, a = std::move(read.value())]() {
            return run_dub_job(emit, a.video, a.voice, a.model, a.burn, dub);
        },
        std::move(respond));
}

// One row per command; a new command is one more row.
struct CommandEntry {
    std::string_view name;
    void (*start)(const json& args, const EmitFn& emit, Responder respond, const CommandSettings& settings);
};

constexpr CommandEntry kCommands[] = {
    {kDubCommand, &start_dub},
};

}  // namespace

Result<DubArgs> read_dub_args(const json& args) {
    DubArgs out;
    auto video = read_text(args, "video");
    if (!video) return Error{video.error()};
    out.video = std::move(video.value());
    auto voice = read_text(args, "voice");
    if (!voice) return Error{voice.error()};
    out.voice = std::move(voice.value());
    auto model = read_text(args, "model");
    if (!model) return Error{model.error()};
    out.model = std::move(model.value());
    const json* burn = find_argument(args, "burn");
    if (burn == nullptr) return Error{argument_error(kDubCommand, "burn", "eksik")};
    // A JSON boolean is required: 1 or "true" is refused, not converted.
    if (!burn->is_boolean()) return Error{argument_error(kDubCommand, "burn", "true ya da false olmalı")};
    out.burn = burn->get<bool>();
    return out;
}

void run_blocking(const std::string& command, std::function<Result<json>()> work, Responder respond) {
    // The responder is shared so that it stays ours if the thread cannot start.
    auto shared = std::make_shared<Responder>(std::move(respond));
    try {
        std::thread([command, work = std::move(work), shared]() {
            // Set before the work starts, so that a thrown value that is not a std::exception,
            // which the empty handler below swallows, still leaves an error to answer with.
            Result<json> result = Error{command + " komutu beklenmedik biçimde sona erdi"};
            try {
                result = work();
            } catch (const std::exception& e) {
                result = Error{command + " komutu beklenmedik biçimde sona erdi: " + e.what()};
            } catch (...) {
            }
            (*shared)(std::move(result));
        }).detach();
    } catch (const std::system_error& e) {
        (*shared)(Error{command + " komutu başlatılamadı: " + os_error_text(e.code().value())});
    }
}

bool dispatch_command(const std::string& name, const json& args, const EmitFn& emit, Responder respond) {
    return dispatch_command(name, args, emit, std::move(respond), CommandSettings{});
}

bool dispatch_command(const std::string& name, const json& args, const EmitFn& emit, Responder respond,
                      const CommandSettings& settings) {
    for (const auto& command : kCommands) {
        if (command.name == name) {
            command.start(args, emit, std::move(respond), settings);
            return true;
        }
    }
    return false;
}

}  // namespace kv
