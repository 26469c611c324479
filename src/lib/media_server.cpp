/*
 * Serves chosen files over HTTP on the loopback address, with byte ranges so that a player can
 * seek. url_for files a path under a random token, and serve looks the token up, so a request
 * never names a path itself. start must come before url_for, because the URL contains the port it
 * obtains. One thread accepts connections and gives each its own thread; the token map they share
 * is guarded by `mu_`.
 */
#include "lib/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "lib/os_error.hpp"

namespace kv {
namespace {

// Four 32-bit values make 32 hex digits. Each snprintf also writes a terminator, which the next
// one overwrites; the last needs the 33rd byte.
std::string random_token() {
    std::random_device rd;
    char buf[33];
    for (int i = 0; i < 4; ++i) std::snprintf(buf + i * 8, 9, "%08x", static_cast<unsigned>(rd()));
    return std::string(buf, 32);
}

// Repeats until all is sent, since send may take only a part. MSG_NOSIGNAL turns a client that has
// hung up into a false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Goes by the extension alone, in any letter case: "A.MP4" is video/mp4. No extension or an
// unknown one gives the general binary type.
std::string mime_for(const std::string& path) {
    const auto dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "mp4" || ext == "m4v") return "video/mp4";
    if (ext == "mov") return "video/quicktime";
    if (ext == "webm") return "video/webm";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "ogv") return "video/ogg";
    return "application/octet-stream";
}

// `extra` is either empty or whole header lines, each with its own "\r\n"; otherwise it would run
// into Content-Length.
std::string response_head(const std::string& status, const std::string& extra, long long length) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nCache-Control: no-store\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

// "bytes=A-B", "bytes=A-" or "bytes=-N" against a file of `size` bytes.
bool parse_range(const std::string& value, long long size, long long& first, long long& last) {
    // Several ranges in one header are not supported and count as invalid.
    if (value.rfind("bytes=", 0) != 0 || value.find(',') != std::string::npos) return false;
    const std::string spec = value.substr(6);
    const auto dash = spec.find('-');
    if (dash == std::string::npos) return false;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    try {
        if (a.empty()) {
            if (b.empty()) return false;
            const long long n = std::stoll(b);
            // The last N bytes: of 1000, "bytes=-200" gives 800 to 999. An N of the file's size or
            // more gives the whole file.
            first = n >= size ? 0 : size - n;
            last = size - 1;
        } else {
            first = std::stoll(a);
            // An end beyond the file is cut back: "bytes=900-5000" of 1000 bytes gives 900 to 999.
            last = b.empty() ? size - 1 : std::min(std::stoll(b), size - 1);
        }
    } catch (...) {
        // stoll throws on text that is no number and on one too large for long long.
        return false;
    }
    // Also refuses every range of an empty file, where `last` is -1.
    return first >= 0 && first <= last && first < size;
}

}  // namespace

MediaServer::~MediaServer() {
    stopping_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
}

Status MediaServer::start() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return io_error(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads back which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved before close, which may change errno.
        const int err = errno;
        ::close(fd);
        return io_error(err);
    }
    // Both members are set before the thread starts, as accept_loop reads `listen_fd_` at once.
    listen_fd_ = fd;
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept_loop(); }).detach();
    return ok_status();
}

// Every call makes a new token, so the same path asked for twice gets two URLs that both work.
std::string MediaServer::url_for(const std::string& path) {
    const std::string token = random_token();
    {
        std::lock_guard lock(mu_);
        files_[token] = path;
    }
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + token;
}

// An empty string stands for an unknown token, which serve answers with 404.
std::string MediaServer::path_of(const std::string& token) const {
    std::lock_guard lock(mu_);
    auto it = files_.find(token);
    return it == files_.end() ? std::string() : it->second;
}

void MediaServer::accept_loop() {
    while (!stopping_) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that left before it was accepted does not end the
            // loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // A thread for each connection keeps a long video transfer from holding up other requests.
        std::thread([this, fd] {
            serve(fd);
            ::close(fd);
        }).detach();
    }
}

void MediaServer::serve(int fd) {
    // One request per connection: read the head, answer, close.
    std::string head;
    char buf[4096];
    // Reads up to the blank line that ends the head. The limit is tested before each read, so the
    // head stays below 16384 + 4096 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        head.append(buf, static_cast<size_t>(n));
    }
    std::istringstream lines(head);
    std::string method, target, version, line, range;
    lines >> method >> target >> version;
    // Takes the rest of the request line, so that the loop starts at the first header.
    std::getline(lines, line);
    // getline cuts at "\n" only, so the blank line arrives as "\r".
    while (std::getline(lines, line) && line != "\r") {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP, so "Range" and "range" must match alike.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        if (name == "range") range = value;
    }
    const bool head_only = method == "HEAD";
    auto reply = [&](const char* status, const std::string& extra, const std::string& body) {
        // A HEAD answer states the length of the body but leaves the body out.
        send_all(fd, response_head(status, extra, static_cast<long long>(body.size())) + (head_only ? "" : body));
    };
    if (method != "GET" && !head_only) return reply("405 Method Not Allowed", "Allow: GET, HEAD\r\n", "");
    // Drops the leading slash; a bare "/" has no token and ends in the 404 below.
    const std::string path = target.size() > 1 ? path_of(target.substr(1)) : std::string();
    if (path.empty()) return reply("404 Not Found", "", "not found\n");
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opened afresh for each request, so a file deleted since url_for gives 404, as do folders and
    // other things that are not regular files.
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0) ::close(file);
        return reply("404 Not Found", "", "not found\n");
    }
    const long long size = st.st_size;
    long long first = 0, last = size - 1;
    std::string status = "200 OK";
    std::string extra = "Content-Type: " + mime_for(path) + "\r\nAccept-Ranges: bytes\r\n";
    if (!range.empty()) {
        if (!parse_range(range, size, first, last)) {
            ::close(file);
            return reply("416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
        }
        status = "206 Partial Content";
        extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(size) + "\r\n";
    }
    // For an empty file `last` is -1 and the length 0. Both ends count: 900 to 999 is 100 bytes.
    const long long length = size == 0 ? 0 : last - first + 1;
    if (send_all(fd, response_head(status, extra, length)) && !head_only) {
        off_t offset = first;
        long long left = length;
        while (left > 0) {
            // sendfile moves `offset` on by itself, at most 1 MiB a call. It returns 0 when the
            // file has become shorter meanwhile, and the loop then ends instead of spinning.
            ssize_t n = ::sendfile(fd, file, &offset, static_cast<size_t>(std::min<long long>(left, 1 << 20)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            left -= n;
        }
    }
    ::close(file);
}

}  // namespace kv
