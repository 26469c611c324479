/*
 * Turns one checked call into a blocking pipeline run. Reviewed texts, when the call has them, are
 * first written to a file in a private folder; the command line is then built around that file's
 * path, and the run's result is shaped into the page's answer. Each failure returns early, so the
 * pipeline starts only once its input is in place.
 */
#include "lib/dub/dub_command.hpp"

#include "lib/base/private_folder.hpp"
#include "lib/dub/dub_job.hpp"
#include "lib/dub/pipeline_result.hpp"

namespace kv {

std::vector<std::string> dub_pipeline_arguments(const CommandArgs& args, const std::optional<std::string>& texts_file) {
    std::vector<std::string> out{args.text("video"), "--voice", args.text("voice"), "--model", args.text("model")};
    if (args.flag("burn")) out.emplace_back("--burn");
    // Edited texts are voiced from the translation they were made from.
    if (texts_file) {
        // With both `texts` and `reuse` given, only --texts is passed.
        out.emplace_back("--texts");
        out.push_back(*texts_file);
    } else if (args.flag("reuse")) {
        out.emplace_back("--reuse-translation");
    }
    if (args.flag("review")) out.emplace_back("--stop-after-translation");
    return out;
}

Result<json> run_dub_command(const CommandCall& call) {
    const DubJobSettings& settings = call.context.settings.dub;
    // Held outside the `if` so that the folder object lives until the run is over: the pipeline is
    // given the texts by path, not by content.
    std::optional<PrivateFolder> folder;
    std::optional<std::string> texts_file;
    if (call.args.has("texts")) {
        auto made = PrivateFolder::create(settings.temp_root, "kavrinvideo-");
        if (!made) return made.failure().prefixed("geçici klasör oluşturulamadı: ");
        folder.emplace(std::move(made.value()));
        auto written = folder->write_file("texts.json", json(call.args.texts("texts")).dump());
        if (!written) return written.failure().prefixed("geçici dosya oluşturulamadı: ");
        texts_file = std::move(written.value());
    }
    auto result = run_pipeline(call.context.emit, dub_pipeline_arguments(call.args, texts_file), settings, call.stop);
    if (!result) return result.failure();
    return dub_answer(result.value(), call.args.flag("review"));
}

}  // namespace kv
