// Translates between WebKit's scheme requests and the core: the facts of a
// request go to route_scheme_request, bridge calls to the Bridge, and every
// answer back as a response. A request is held by reference-counted holders
// that its responders capture, so every path releases it exactly once.
#include "gtk/scheme.hpp"

#include <functional>
#include <memory>
#include <string>

#include "gtk/handles.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/page_events.hpp"
#include "lib/bridge/bridge_call.hpp"
#include "lib/bridge/js_literal.hpp"
#include "lib/bridge/scheme_routes.hpp"

namespace kv::gtk {
namespace {

// Answers may come from worker threads; the last reference is always let go
// of on the main thread.
using Request = MainThreadObject<WebKitURISchemeRequest>;

constexpr const char* kPlainText = "text/plain; charset=utf-8";
// A call is a few named arguments; bytes travel as writes. A bigger body is
// refused rather than held in memory.
constexpr std::size_t kMaxCallBody = 4 * 1024 * 1024;
constexpr const char* kCallTooLargeText = "köprü çağrısı çok büyük (en çok 4 MiB)";

void finish(const Request& request, int status, const char* mime, std::string body, const Error* error = nullptr) {
    Bytes bytes(g_bytes_new(body.data(), body.size()));
    Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    Object<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), body.size()));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime);
    HttpHeaders headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
    if (error)
        soup_message_headers_append(headers.get(), std::string(kErrorCodeHeader).c_str(),
                                    std::string(error_code_name(error->code)).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
}

// A failure goes out with its text as the body and its code in a header.
void finish_error(const Request& request, int status, const Error& error) {
    finish(request, status, kPlainText, error.text, &error);
}

void finish_result(const Request& request, const Result<json>& result) {
    if (result) return finish(request, 200, "application/json", js_literal(result.value()));
    finish_error(request, 400, result.failure());
}

std::string query_value(const char* uri, const char* key) {
    Uri parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr));
    if (!parsed) return {};
    const char* query = g_uri_get_query(parsed.get());
    if (!query) return {};
    HashTable params(g_uri_parse_params(query, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr));
    if (!params) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(params.get(), key));
    return value ? value : "";
}

// Reads a request body piece by piece without blocking the main loop: WebKit
// may still be fetching a Blob body from another process, so a blocking read
// here would wait on the very loop that has to deliver it.
class BodyReader {
public:
    using OnPiece = std::function<Status(const char*, size_t)>;
    using OnEnd = std::function<void(Status)>;

    static void start(const Request& request, OnPiece on_piece, OnEnd on_end) {
        GInputStream* body = webkit_uri_scheme_request_get_http_body(request.get());
        if (!body) return on_end(ok_status());
        std::unique_ptr<BodyReader> reader(
            new BodyReader{Object<GInputStream>(body), std::move(on_piece), std::move(on_end)});
        next(std::move(reader));
    }

private:
    BodyReader(Object<GInputStream> stream, OnPiece on_piece, OnEnd on_end)
        : stream_(std::move(stream)), on_piece_(std::move(on_piece)), on_end_(std::move(on_end)) {}

    static void next(std::unique_ptr<BodyReader> reader) {
        GInputStream* stream = reader->stream_.get();
        g_input_stream_read_bytes_async(stream, 1 << 20, G_PRIORITY_DEFAULT, nullptr, &BodyReader::ready,
                                        reader.release());
    }

    static void ready(GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<BodyReader> reader(static_cast<BodyReader*>(data));
        ErrorBox error;
        Bytes bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, error.out()));
        if (!bytes) return reader->on_end_(Error{ErrorCode::io, message_of(error)});
        gsize size = 0;
        const char* piece = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        Status st = size ? reader->on_piece_(piece, size) : ok_status();
        if (!st || size == 0) return reader->on_end_(std::move(st));
        next(std::move(reader));
    }

    Object<GInputStream> stream_;
    OnPiece on_piece_;
    OnEnd on_end_;
};

void dispatch_call(Shell& shell, const Request& request, const std::string& body) {
    auto call = read_bridge_call(body);
    if (!call) return finish_error(request, 400, call.failure());
    const std::string op = std::move(call.value().op);
    const json args = std::move(call.value().args);

    Shell* sh = &shell;
    const bool is_command = op == "command.call";
    // Called once, maybe on a worker: the request moves on to the main loop.
    // A page whose view has gone gets no answer: the request is only let go.
    Responder respond = [sh, request, is_command](Result<json> result) mutable {
        run_on_main([sh, request = std::move(request), is_command, result = std::move(result)]() mutable {
            if (!sh->page.view) return;
            if (!is_command) return finish_result(request, result);
            // A command's answer must not overtake the events it emitted.
            after_pending_events(sh->page, [sh, request = std::move(request), result = std::move(result)]() {
                if (sh->page.view) finish_result(request, result);
            });
        });
    };
    shell.bridge->call("main", op, args, std::move(respond));
}

void handle_call(Shell& shell, const Request& request) {
    auto body = std::make_shared<std::string>();
    BodyReader::start(
        request,
        [body](const char* data, size_t size) {
            if (body->size() + size > kMaxCallBody)
                return Status(Error{ErrorCode::invalid_argument, kCallTooLargeText});
            body->append(data, size);
            return ok_status();
        },
        [&shell, request, body](Status st) {
            if (!shell.page.view) return;
            if (!st) return finish_error(request, 400, st.failure());
            dispatch_call(shell, request, *body);
        });
}

void handle_write(Shell& shell, const Request& request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request.get());
    WriteRequest req;
    req.id = query_value(uri, "id");
    req.path = query_value(uri, "path");
    req.base = query_value(uri, "base");
    req.first = query_value(uri, "first") == "1";
    req.last = query_value(uri, "last") == "1";
    if (req.id.empty()) return finish_error(request, 400, Error{ErrorCode::invalid_argument, "malformed write"});

    auto begun = shell.bridge->begin_write("main", req);
    if (!begun) return finish_error(request, 400, begun.failure());

    Bridge* bridge = shell.bridge.get();
    BodyReader::start(
        request, [bridge, req](const char* data, size_t size) { return bridge->append_write(req, data, size); },
        [&shell, bridge, request, req](Status st) {
            if (!shell.page.view) return bridge->abort_write(req.id);
            if (st) return finish_result(request, bridge->end_write(req));
            bridge->abort_write(req.id);
            finish_error(request, 400, st.failure());
        });
}

// A frame the shell made for the page: a few kilobytes, read at once.
void serve_frame(Shell& shell, const Request& request, const SchemeDecision&) {
    const std::string path = webkit_uri_scheme_request_get_path(request.get());
    const auto file = shell.files.frames.served_file(std::string_view(path).substr(kFramePrefix.size()));
    const Error not_ours{ErrorCode::not_found, "no such frame"};
    if (!file) return finish_error(request, 404, not_ours);
    gchar* contents = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file->c_str(), &contents, &size, nullptr)) return finish_error(request, 404, not_ours);
    std::string bytes(contents, size);
    g_free(contents);
    finish(request, 200, "image/jpeg", std::move(bytes));
}

SchemeRequestFacts facts_of(const Shell& shell, WebKitURISchemeRequest* request) {
    SchemeRequestFacts facts;
    facts.path = webkit_uri_scheme_request_get_path(request);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) facts.method = method;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    facts.from_main_view = view && view == shell.page.view;
    if (const char* page = view ? webkit_web_view_get_uri(view) : nullptr) facts.page_uri = page;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* origin = soup_message_headers_get_one(headers, "Origin")) facts.origin = origin;
    }
    return facts;
}

void handle_request(WebKitURISchemeRequest* raw_request, gpointer data) {
    Shell& shell = *static_cast<Shell*>(data);
    const Request request = Request::retain(raw_request);
    const SchemeDecision decision = route_scheme_request(facts_of(shell, raw_request), shell.page.origin);
    switch (decision.route) {
        case SchemeRoute::refused:
            return finish_error(request, decision.status, *decision.refusal);
        case SchemeRoute::bridge_call:
            return handle_call(shell, request);
        case SchemeRoute::bridge_write:
            return handle_write(shell, request);
        case SchemeRoute::frame:
            return serve_frame(shell, request, decision);
        case SchemeRoute::asset:
            break;
    }
    auto asset = shell.bundle.assets.serve(webkit_uri_scheme_request_get_path(raw_request));
    if (!asset) return finish_error(request, 500, asset.failure());
    finish(request, 200, asset.value().mime.c_str(), std::move(asset.value().bytes));
}

}  // namespace

void register_scheme(Shell& shell) {
    const char* scheme = shell.bundle.config.scheme.c_str();
    webkit_web_context_register_uri_scheme(shell.page.context.get(), scheme, handle_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.page.context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace kv::gtk
