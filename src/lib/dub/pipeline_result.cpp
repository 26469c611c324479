/*
 * Recognises the line that carries a run's result and shapes its object into the answer a command
 * returns. The text goes through read_result_line first, and the object it yields goes to
 * dub_answer or translation_answer. A wrong shape at either step becomes the same unknown failure,
 * so a caller gets a complete answer or an error.
 */
#include "lib/dub/pipeline_result.hpp"

#include "lib/dub/dub_job.hpp"

namespace kv {
namespace {

constexpr std::string_view kResultStart = "{\"result\":";

Error unknown_failure() { return Error{ErrorCode::program_failed, std::string(kDubUnknownFailure)}; }

bool is_text_list(const json& value) {
    if (!value.is_array()) return false;
    for (const json& item : value)
        if (!item.is_string()) return false;
    return true;
}

}  // namespace

bool is_result_line(std::string_view line) { return line.starts_with(kResultStart); }

Result<json> read_result_line(std::string_view line) {
    if (!is_result_line(line)) return unknown_failure();
    json parsed = json::parse(line, nullptr, false);
    // The prefix alone is not enough: a line cut short parses to a discarded value, which is not
    // an object.
    if (!parsed.is_object() || !parsed.contains("result") || !parsed["result"].is_object()) return unknown_failure();
    return parsed["result"];
}

Result<json> dub_answer(const json& result, bool review) {
    // A missing "outputs" turns into null and fails the list check below, while missing "warnings"
    // turn into an empty list and pass.
    const json outputs = result.value("outputs", json());
    const json warnings = result.value("warnings", json::array());
    if (!is_text_list(outputs) || !is_text_list(warnings)) return unknown_failure();
    json answer{{"ok", true}, {"outputs", outputs}, {"warnings", warnings}};
    if (review) {
        const json segments = result.value("segments", json());
        if (!segments.is_array()) return unknown_failure();
        answer["segments"] = segments;
    }
    return answer;
}

Result<json> translation_answer(const json& result) {
    const auto srt = result.find("srt");
    if (srt == result.end() || !(srt->is_string() || srt->is_null())) return unknown_failure();
    return json{{"srt", *srt}};
}

}  // namespace kv
