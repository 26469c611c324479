#pragma once
// A loopback HTTP server from which the page's video element plays the files
// the user loaded. The web view's media player reads object URLs of anything
// beyond about a megabyte as damaged data, and it takes no custom scheme, so
// the preview plays the file from disk over HTTP on 127.0.0.1 instead.
//
// Only files the shell has handed out are served, each under a random token;
// byte ranges are honoured so that seeking reads only what it needs.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "lib/result.hpp"

namespace kv {

class MediaServer {
public:
    MediaServer() = default;
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;
    ~MediaServer();

    // Listens on 127.0.0.1 on a free port; connections are served on threads
    // of their own.
    Status start();
    int port() const { return port_; }

    // A URL for `path`, valid until the server ends.
    std::string url_for(const std::string& path);

private:
    void accept_loop();
    void serve(int fd);
    std::string path_of(const std::string& token) const;

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::map<std::string, std::string> files_;
};

}  // namespace kv
