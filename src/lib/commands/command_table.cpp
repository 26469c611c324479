/*
 * Declares the program's commands as rows of constant data and carries a call from its name to its
 * answer. dispatch_command finds the row, reads the arguments against its specs, checks the paths,
 * enters a job if the row can be stopped, and then runs the handler in place or on a worker. A
 * refusal at one of these steps ends the call before the handler runs. The rows and specs are
 * constants, so pointers and spans to them stay valid on a worker thread.
 */
#include "lib/commands/command_table.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "lib/commands/stop_command.hpp"
#include "lib/dub/dub_command.hpp"
#include "lib/dub/key_commands.hpp"
#include "lib/dub/line_commands.hpp"
#include "lib/dub/model_commands.hpp"
#include "lib/dub/translation_command.hpp"
#include "lib/preview/frames.hpp"
#include "lib/preview/source_url_command.hpp"
#include "lib/preview/waveform.hpp"
#include "lib/process/worker.hpp"
#include "lib/save/export_command.hpp"
#include "lib/save/lossless_command.hpp"

namespace kv {
namespace {

// ---- arguments ------------------------------------------------------------

constexpr ArgSpec kSourceMembers[] = {
    {.name = "name"},
    {.name = "size", .type = ArgType::integer, .min = 0},
    {.name = "lastModified", .type = ArgType::integer},
};
// A file the page loaded, by what its File reports: never a path.
constexpr ArgSpec kSource{.name = "source",
                          .type = ArgType::object,
                          .shape = "{name, size, lastModified} nesnesi olmalı",
                          .members = kSourceMembers};

constexpr ArgSpec kText[] = {{.name = "text"}};
constexpr ArgSpec kNumber[] = {{.name = "number", .type = ArgType::number}};
// Equal limits ask for exactly two items: [1.5, 4] passes, while [1.5] is refused with the words
// of `shape`. Whether the first number comes before the second is not looked at here.
constexpr ArgSpec kSegment[] = {{.name = "segment",
                                 .type = ArgType::list,
                                 .min = 2,
                                 .max = 2,
                                 .shape = "iki sayıdan oluşan bir dizi olmalı ([giriş, çıkış])",
                                 .members = kNumber}};
constexpr ArgSpec kCropMembers[] = {
    {.name = "x", .type = ArgType::integer},
    {.name = "y", .type = ArgType::integer},
    {.name = "w", .type = ArgType::integer},
    {.name = "h", .type = ArgType::integer},
};

// A video the page names by its path: it must lie where the bridge's file
// operations may go, or have been picked in the open dialog.
constexpr ArgSpec kVideo{.name = "video", .type = ArgType::path, .scope = ScopeKind::Files};

// The optional flags read as false when left out, but `texts` has no such default: a handler must
// ask has() before it reads the list, or the read throws. An empty `texts` is accepted and differs
// from one left out.
constexpr ArgSpec kDubArgs[] = {
    kVideo,
    {.name = "voice"},
    {.name = "model"},
    {.name = "burn", .type = ArgType::boolean},
    {.name = "review", .type = ArgType::boolean, .optional = true},
    {.name = "reuse", .type = ArgType::boolean, .optional = true},
    {.name = "texts", .type = ArgType::list, .optional = true, .shape = "metin dizisi olmalı", .members = kText},
};

constexpr ArgSpec kTranslationArgs[] = {kVideo};

// One line of a review: its number and every line's text as it stands.
constexpr ArgSpec kLineArgs[] = {
    kVideo,
    {.name = "voice"},
    {.name = "index", .type = ArgType::integer, .min = 0},
    {.name = "texts", .type = ArgType::list, .shape = "metin dizisi olmalı", .members = kText},
};

constexpr ArgSpec kShortenMembers[] = {
    {.name = "index", .type = ArgType::integer, .min = 0},
    {.name = "source"},
    {.name = "tr"},
    {.name = "target_chars", .type = ArgType::integer, .min = 1},
};
constexpr ArgSpec kShortenLine[] = {{.name = "line",
                                     .type = ArgType::object,
                                     .shape = "{index, source, tr, target_chars} nesnesi olmalı",
                                     .members = kShortenMembers}};
// An empty array is refused as a whole, with the words of `shape` and not with a limit.
constexpr ArgSpec kShortenArgs[] = {
    {.name = "lines",
     .type = ArgType::list,
     .min = 1,
     .shape = "en az bir {index, source, tr, target_chars} nesnesinden oluşan bir dizi olmalı",
     .members = kShortenLine}};

// `segments` has no lower limit, so an empty array passes the reading. Its items follow kSegment,
// which makes it a list of pairs such as [[0, 2.5], [4, 6]].
constexpr ArgSpec kSaveArgs[] = {
    kSource,
    {.name = "segments",
     .type = ArgType::list,
     .shape = "[giriş, çıkış] çiftlerinden bir dizi olmalı",
     .members = kSegment},
    {.name = "crop", .type = ArgType::object, .shape = "{x, y, w, h} nesnesi olmalı", .members = kCropMembers},
    {.name = "width", .type = ArgType::integer},
    {.name = "height", .type = ArgType::integer},
    {.name = "mbps", .type = ArgType::number},
    {.name = "name"},
    {.name = "audio", .type = ArgType::boolean},
    {.name = "reencode", .type = ArgType::boolean, .optional = true},
};

constexpr ArgSpec kLosslessArgs[] = {kSource};

constexpr ArgSpec kWaveformArgs[] = {kSource};

// Times a zoomed-in strip shows; without them, the overview of key frames.
constexpr ArgSpec kFramesArgs[] = {kSource,
                                   {.name = "times",
                                    .type = ArgType::list,
                                    .optional = true,
                                    .min = 1,
                                    .max = kMaxExactFrames,
                                    .shape = "saniye cinsinden sayılardan bir dizi olmalı",
                                    .members = kNumber},
                                   {.name = "keys", .type = ArgType::boolean, .optional = true}};

constexpr ArgSpec kSourceUrlArgs[] = {kSource};

// The limits match kJobArgument, so a name that a job could start under can also be asked for
// here. `job` is required in this spec, where a stoppable row leaves it optional.
constexpr ArgSpec kStopArgs[] = {{.name = "job", .min = 1, .max = 128}};

constexpr ArgSpec kModel{.name = "model", .min = 1, .max = kMaxModelName};
constexpr ArgSpec kModelDownloadArgs[] = {kModel};
// A model file the user has: in the bridge's file scope, or picked.
constexpr ArgSpec kModelImportArgs[] = {{.name = "path", .type = ArgType::path, .scope = ScopeKind::Files}, kModel};

constexpr ArgSpec kService{.name = "service", .min = 1, .max = 32};
constexpr ArgSpec kKeyArgs[] = {kService};
// The key is checked where it is saved, and never named in a refusal.
constexpr ArgSpec kKeySaveArgs[] = {kService, {.name = "key"}};

// ---- the table ------------------------------------------------------------

// One row per command; a new command is one more row.
constexpr CommandRow kCommands[] = {
    {.name = "dublaj",
     .args = kDubArgs,
     .handler = &run_dub_command,
     .on_worker = true,
     .stoppable = true,
     .outputs_join_scope = true},
    {.name = "ceviri", .args = kTranslationArgs, .handler = &run_translation_command, .on_worker = true},
    {.name = "dublaj-olc",
     .args = kLineArgs,
     .handler = &run_measure_line_command,
     .on_worker = true,
     .stoppable = true},
    {.name = "dublaj-dinle",
     .args = kLineArgs,
     .handler = &run_play_line_command,
     .on_worker = true,
     .stoppable = true},
    {.name = "dublaj-kisalt",
     .args = kShortenArgs,
     .handler = &run_shorten_command,
     .on_worker = true,
     .stoppable = true},
    {.name = "kaydet", .args = kSaveArgs, .handler = &run_export_command, .on_worker = true, .stoppable = true},
    {.name = "kayipsiz", .args = kLosslessArgs, .handler = &run_lossless_command, .on_worker = true},
    {.name = "dalga", .args = kWaveformArgs, .handler = &run_waveform_command, .on_worker = true, .stoppable = true},
    {.name = "kareler", .args = kFramesArgs, .handler = &run_frames_command, .on_worker = true, .stoppable = true},
    {.name = "kaynak", .args = kSourceUrlArgs, .handler = &run_source_url_command},
    {.name = "durdur", .args = kStopArgs, .handler = &run_stop_command},
    {.name = "modeller", .handler = &run_model_status_command, .on_worker = true},
    {.name = "model-indir",
     .args = kModelDownloadArgs,
     .handler = &run_model_download_command,
     .on_worker = true,
     .stoppable = true},
    {.name = "model-ekle", .args = kModelImportArgs, .handler = &run_model_import_command, .on_worker = true},
    {.name = "anahtar-kaydet", .args = kKeySaveArgs, .handler = &run_key_save_command},
    {.name = "anahtar-sil", .args = kKeyArgs, .handler = &run_key_delete_command},
    {.name = "anahtar-sina", .args = kKeyArgs, .handler = &run_key_test_command, .on_worker = true},
};

// ---- dispatching ----------------------------------------------------------

const CommandRow* find_row(const std::string& name) {
    // The first match wins, so a second row with the same name would never be reached. The pointer
    // is into the constant table, so a worker may keep it.
    for (const CommandRow& row : kCommands)
        if (row.name == name) return &row;
    return nullptr;
}

// `job` is added here so that the rows need not declare it, and last, so that a fault in the row's
// own arguments is reported first. The widened list can be local, since the values read keep
// nothing of the specs.
Result<CommandArgs> read_call_arguments(const CommandRow& row, const json& args) {
    if (!row.stoppable) return read_arguments(row.name, row.args, args);
    std::vector<ArgSpec> specs(row.args.begin(), row.args.end());
    specs.push_back(kJobArgument);
    return read_arguments(row.name, specs, args);
}

// Every path argument inside its scope, or the bridge's own refusal for it.
Status check_paths(const CommandRow& row, const CommandArgs& args, const FileScope& scope) {
    for (const PathArgument& arg : path_arguments(row.args, args)) {
        // ScopeKind::None is the default, so a path argument whose row names no scope is refused
        // and not let through.
        if (arg.scope != ScopeKind::Files) return Error{ErrorCode::not_allowed, "forbidden path: " + arg.path};
        if (auto inside = scope.check(arg.path); !inside) return inside.failure();
    }
    return ok_status();
}

// Wraps the responder so that the outputs join the scope before the page hears of them and can ask
// for one. The scope is held as a copy, which shares its picks with the original, so the additions
// are seen there too. Errors, answers that are not objects and items that are not strings add
// nothing: {"outputs": ["/v/a.mp4", 3]} admits just /v/a.mp4.
Responder granting_outputs(FileScope scope, Responder respond) {
    return [scope = std::move(scope), respond = std::move(respond)](Result<json> result) mutable {
        if (result && result.value().is_object()) {
            const auto outputs = result.value().find("outputs");
            if (outputs != result.value().end() && outputs->is_array())
                for (const json& path : *outputs)
                    if (path.is_string()) scope.allow_picked(path.get<std::string>(), false);
        }
        respond(std::move(result));
    };
}

}  // namespace

std::span<const CommandRow> command_rows() { return kCommands; }

bool dispatch_command(const CommandContext& context, const FileScope& scope, const std::string& name, const json& args,
                      Responder respond) {
    const CommandRow* row = find_row(name);
    if (row == nullptr) return false;
    auto read = read_call_arguments(*row, args);
    if (!read) {
        respond(read.failure());
        return true;
    }
    if (auto inside = check_paths(*row, read.value(), scope); !inside) {
        respond(inside.failure());
        return true;
    }
    // Entered only after the arguments and paths have passed, so that a call refused for them
    // leaves nothing in the registry.
    std::shared_ptr<RunningJob> job;
    if (row->stoppable) {
        // An empty name stands for a job the page did not name; `durdur` cannot ask for it, as its
        // own spec demands at least one byte.
        const std::string job_name = read.value().has("job") ? read.value().text("job") : std::string();
        auto begun = context.jobs.begin(job_name);
        if (!begun) {
            respond(begun.failure());
            return true;
        }
        job = std::move(begun.value());
    }
    if (row->outputs_join_scope) respond = granting_outputs(scope, std::move(respond));
    // The stop signal belongs to the job, so the job must outlive the call: the local pointer sees
    // to that for a handler run in place, and the worker's closure takes over both. The arguments
    // are moved out of `read`, which must not be used for them after this.
    CommandCall call{context, std::move(read.value()), job ? &job->stop_signal() : nullptr};
    // Such a handler runs on the calling thread and is answered for before the return, so it must
    // not block.
    if (!row->on_worker) {
        respond(row->handler(call));
        return true;
    }
    // The job leaves the registry when the worker lets go of it, after the
    // handler has removed whatever it left unfinished.
    run_blocking(
        std::string(row->name), [row, call = std::move(call), job = std::move(job)]() { return row->handler(call); },
        std::move(respond));
    // The worker may answer before or after this return, so the caller cannot take true for a
    // finished command.
    return true;
}

}  // namespace kv
