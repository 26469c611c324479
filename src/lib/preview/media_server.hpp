#pragma once
// A loopback HTTP server from which the page's video element plays the files
// the user loaded. The web view's media player reads object URLs of anything
// beyond about a megabyte as damaged data, and it takes no custom scheme, so
// the preview plays the file from disk over HTTP on 127.0.0.1 instead.
//
// Only the file last published is served, under a random token; byte ranges
// are honoured so that seeking reads only what it needs.
//
// Every local user and program can reach the port, so nothing one of them
// does may take the preview down: connections are limited in number, a
// connection that sends no request in time is dropped (the oldest such one
// first when the limit is reached), a reader that stops reading is dropped,
// accept failures (out of descriptors) are waited out, and a client that
// goes away mid-answer costs nothing but its connection.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib/base/result.hpp"

namespace kv {

struct MediaServerState;

struct MediaServerLimits {
    // Connections open at once; a new one beyond it waits in the backlog.
    int max_connections = 32;
    // Time from accepting a connection to having its whole request head.
    std::chrono::milliseconds request_timeout{10'000};
    // Time a reader may take nothing of the answer before it is dropped. The
    // player stops reading while the preview is paused and comes back with a
    // fresh request for the range it wants, so this need not be long.
    std::chrono::milliseconds stall_timeout{60'000};
};

// What the server is doing, for diagnostics and tests.
struct MediaServerStats {
    int open_connections = 0;
    long long accept_failures = 0;  // accepts the system refused (out of descriptors, …)
};

class MediaServer {
public:
    explicit MediaServer(MediaServerLimits limits = {});
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;
    // Stops the server.
    ~MediaServer();

    // Listens on 127.0.0.1 on a free port; each connection is served on a
    // thread of its own. Does nothing when already listening; fails once the
    // server has been stopped.
    Status start();
    // 0 until started.
    int port() const;

    // A URL for `path`, starting the server when needed. The preview shows one
    // video at a time, so the file published before stops being served, and
    // any answer still streaming it is cut.
    Result<std::string> publish(const std::string& path);

    // Every URL handed out stops working, and every answer under way is cut.
    void revoke_all();

    MediaServerStats stats() const;

    // Ends the server for good: everything revoked, no new connection taken,
    // every open one closed. Waits a little for the connection threads; one
    // stuck in a slow disk finishes on its own later. Call from one thread.
    void stop();

private:
    std::shared_ptr<MediaServerState> state_;
    std::thread acceptor_;
};

}  // namespace kv
