/*
 * Hands blocking work to a detached thread and passes the outcome to the responder there, or on
 * the calling thread when no thread could be started.
 */
#include "lib/process/worker.hpp"

#include <memory>
#include <system_error>
#include <thread>

#include "lib/base/os_error.hpp"

namespace kv {

void run_blocking(const std::string& command, std::function<Result<json>()> work, Responder respond) {
    // The responder is shared so that it stays ours if the thread cannot start.
    auto shared = std::make_shared<Responder>(std::move(respond));
    try {
        std::thread([command, work = std::move(work), shared]() {
            // This error stands when something other than a std::exception is thrown, because the
            // catch-all below leaves it untouched; the responder is then still called.
            Result<json> result = Error{ErrorCode::internal, command + " komutu beklenmedik biçimde sona erdi"};
            try {
                result = work();
            } catch (const std::exception& e) {
                result = Error{ErrorCode::internal, command + " komutu beklenmedik biçimde sona erdi: " + e.what()};
            } catch (...) {
            }
            (*shared)(std::move(result));
        }).detach();
    } catch (const std::system_error& e) {
        (*shared)(Error{ErrorCode::internal, command + " komutu başlatılamadı: " + os_error_text(e.code().value())});
    }
}

}  // namespace kv
