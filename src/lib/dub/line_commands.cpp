/*
 * Runs the pipeline for one small question about reviewed lines and returns the part of its result
 * the page needs. Measuring and playing share run_line, which adds the video and voice; shortening
 * calls run_with_request directly. The request travels in a private file, and each command checks
 * the type of the fields it takes, so a result of another shape becomes the unknown failure.
 */
#include "lib/dub/line_commands.hpp"

#include "lib/base/private_folder.hpp"
#include "lib/dub/dub_job.hpp"
#include "lib/dub/pipeline_result.hpp"

namespace kv {
namespace {

Error unknown_failure() { return Error{ErrorCode::program_failed, std::string(kDubUnknownFailure)}; }

// Runs the pipeline with `request` written to a private file, whose path
// follows `option` on its command line; its progress lines go nowhere.
Result<json> run_with_request(const CommandCall& call, std::vector<std::string> args, const std::string& option,
                              const json& request) {
    const DubJobSettings& settings = call.context.settings.dub;
    // A local of this function, so it lives until run_pipeline, which blocks, has returned; the
    // pipeline needs the file until then.
    auto folder = PrivateFolder::create(settings.temp_root, "kavrinvideo-");
    if (!folder) return folder.failure().prefixed("geçici klasör oluşturulamadı: ");
    auto written = folder.value().write_file("request.json", request.dump());
    if (!written) return written.failure().prefixed("geçici dosya oluşturulamadı: ");
    // The option and its path go last and side by side: the pipeline gets video, --voice, voice,
    // --measure-line, then the request's path.
    args.push_back(option);
    args.push_back(written.value());
    return run_pipeline(EmitFn(), args, settings, call.stop);
}

Result<json> run_line(const CommandCall& call, const std::string& option) {
    // All the texts are sent along with `index`, not just the one line it points to.
    const json request{{"index", call.args.integer("index")}, {"texts", call.args.texts("texts")}};
    return run_with_request(call, {call.args.text("video"), "--voice", call.args.text("voice")}, option, request);
}

}  // namespace

Result<json> run_measure_line_command(const CommandCall& call) {
    auto result = run_line(call, "--measure-line");
    if (!result) return result.failure();
    // A missing `line` comes back as null and fails the object check, just like one of the wrong
    // type.
    const json line = result.value().value("line", json());
    if (!line.is_object()) return unknown_failure();
    return line;
}

Result<json> run_play_line_command(const CommandCall& call) {
    auto result = run_line(call, "--play-line");
    if (!result) return result.failure();
    const json audio = result.value().value("audio", json());
    const json type = result.value().value("type", json());
    if (!audio.is_string() || !type.is_string()) return unknown_failure();
    // Built anew from the two checked fields, so anything else in the pipeline's result stays
    // behind.
    return json{{"type", type}, {"audio", audio}};
}

Result<json> run_shorten_command(const CommandCall& call) {
    // No video or voice here: the command line is only --shorten and the request's path, and the
    // request is the list of lines itself.
    auto result = run_with_request(call, {}, "--shorten", call.args.items("lines"));
    if (!result) return result.failure();
    const json lines = result.value().value("lines", json());
    // An empty array passes and is answered as it is; only a missing or differently typed `lines`
    // is a failure.
    if (!lines.is_array()) return unknown_failure();
    return json{{"lines", lines}};
}

}  // namespace kv
