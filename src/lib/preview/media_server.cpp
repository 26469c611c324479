#include "lib/preview/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "lib/base/os_error.hpp"
#include "lib/base/unique_fd.hpp"
#include "lib/preview/media_http.hpp"
#include "lib/preview/secret_token.hpp"

namespace kv {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kMaxRequestHead = 16384;
constexpr std::size_t kBodyPiece = 256 * 1024;
constexpr milliseconds kFirstBackoff{50};
constexpr milliseconds kLastBackoff{1000};
// How long stop() waits for the connection threads it has cut off.
constexpr milliseconds kStopGrace{2000};

int poll_ms(milliseconds ms) { return static_cast<int>(std::clamp<long long>(ms.count(), 0, 1'000'000'000)); }

// Reads up to and including the blank line that ends a request head, all of
// it before `deadline`.
std::optional<std::string> read_request_head(int fd, Clock::time_point deadline) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxRequestHead) return std::nullopt;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, poll_ms(left) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return std::nullopt;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

// Sends everything unless the reader takes nothing for `stall`. MSG_NOSIGNAL:
// a reader that went away must not raise SIGPIPE, which would end the process.
bool send_all(int fd, const char* data, std::size_t size, milliseconds stall) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, poll_ms(stall));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool send_text(int fd, const std::string& text, milliseconds stall) {
    return send_all(fd, text.data(), text.size(), stall);
}

}  // namespace

struct MediaServerState {
    struct Connection {
        int fd = -1;                 // owned by the connection's thread
        Clock::time_point accepted;  // the oldest idle connection goes first
        bool has_request = false;    // sent its whole request head
        bool cut = false;            // shut down by someone else
        std::string token;           // what it is being served
    };

    explicit MediaServerState(MediaServerLimits l) : limits(l) {}

    const MediaServerLimits limits;
    std::mutex mu;
    std::condition_variable changed;  // a connection ended, or the server stopped
    UniqueFd listener;
    UniqueFd wake;  // an eventfd that stop() makes readable
    bool stopped = false;
    int port = 0;
    std::string token;  // of the file published last; "" when none
    std::string path;
    std::map<std::uint64_t, Connection> open;
    std::uint64_t next_id = 0;
    long long accept_failures = 0;

    // With `mu` held. The owner's next wait or read ends at once; it closes.
    static void cut(Connection& c) {
        if (c.cut) return;
        ::shutdown(c.fd, SHUT_RDWR);
        c.cut = true;
    }
    void cut_serving(const std::string& except_token) {
        for (auto& [id, c] : open)
            if (!c.token.empty() && c.token != except_token) cut(c);
    }
    // With `mu` held: makes room for one more connection by cutting the oldest
    // one that has not sent a request yet, unless one cut is still on its way
    // out. False when every one is being served.
    bool evict_one_idle() {
        Connection* oldest = nullptr;
        for (auto& [id, c] : open)
            if (c.cut) return true;
        for (auto& [id, c] : open)
            if (!c.has_request && !c.cut && (!oldest || c.accepted < oldest->accepted)) oldest = &c;
        if (!oldest) return false;
        cut(*oldest);
        return true;
    }
};

namespace {

using State = MediaServerState;

// Keeps a connection in the table for as long as its thread owns the socket;
// declared after the socket, so it leaves the table before the socket closes
// and nobody shuts down a descriptor number that has been reused.
class Registration {
public:
    Registration(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() {
        {
            std::lock_guard lock(state_->mu);
            state_->open.erase(id_);
        }
        state_->changed.notify_all();
    }

private:
    std::shared_ptr<State> state_;
    std::uint64_t id_;
};

void answer(State& s, int fd, std::uint64_t id, const std::string& head_text) {
    const milliseconds stall = s.limits.stall_timeout;
    const auto request = parse_media_request(head_text);
    if (!request) return;
    const bool head_only = request->method == "HEAD";
    auto reply = [&](const char* status, const std::string& extra, const std::string& body) {
        send_text(fd, media_response_head(status, extra, static_cast<long long>(body.size())) + (head_only ? "" : body),
                  stall);
    };
    if (request->method != "GET" && !head_only) return reply("405 Method Not Allowed", "Allow: GET, HEAD\r\n", "");

    std::string path;
    {
        std::lock_guard lock(s.mu);
        const std::string token = request->target.size() > 1 ? request->target.substr(1) : std::string();
        auto it = s.open.find(id);
        if (!s.token.empty() && token == s.token && it != s.open.end() && !it->second.cut) {
            path = s.path;
            it->second.token = token;
        }
    }
    if (path.empty()) return reply("404 Not Found", "", "not found\n");

    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return reply("404 Not Found", "", "not found\n");
    const long long size = st.st_size;
    ByteRange range{0, size - 1};
    std::string status = "200 OK";
    std::string extra = "Content-Type: " + media_type_for(path) + "\r\nAccept-Ranges: bytes\r\n";
    if (!request->range.empty()) {
        const auto asked = parse_byte_range(request->range, size);
        if (!asked)
            return reply("416 Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
        range = *asked;
        status = "206 Partial Content";
        extra += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                 std::to_string(size) + "\r\n";
    }
    const long long length = size == 0 ? 0 : range.last - range.first + 1;
    if (!send_text(fd, media_response_head(status, extra, length), stall) || head_only) return;

    std::vector<char> buf(kBodyPiece);
    off_t offset = range.first;
    long long left = length;
    while (left > 0) {
        const ssize_t n =
            ::pread(file.get(), buf.data(), static_cast<std::size_t>(std::min<long long>(left, kBodyPiece)), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the file shrank or cannot be read: the reader sees a short answer
        if (!send_all(fd, buf.data(), static_cast<std::size_t>(n), stall)) return;
        offset += n;
        left -= n;
    }
}

// One request per connection: read the head, answer, close.
void serve_connection(std::shared_ptr<State> s, std::uint64_t id, int raw_fd, Clock::time_point deadline) {
    UniqueFd fd(raw_fd);
    Registration registration(s, id);
    const auto head = read_request_head(fd.get(), deadline);
    if (!head) return;
    {
        std::lock_guard lock(s->mu);
        auto it = s->open.find(id);
        if (it == s->open.end() || it->second.cut) return;
        it->second.has_request = true;
    }
    answer(*s, fd.get(), id, *head);
}

// Waits for `delay` or until the server stops; true when it stopped.
bool wait_or_stop(State& s, milliseconds delay) {
    pollfd p{s.wake.get(), POLLIN, 0};
    return ::poll(&p, 1, poll_ms(delay)) > 0;
}

void accept_loop(std::shared_ptr<State> s) {
    milliseconds backoff{0};
    while (true) {
        if (backoff.count() > 0 && wait_or_stop(*s, backoff)) return;
        pollfd fds[2] = {{s->listener.get(), POLLIN, 0}, {s->wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        {
            std::unique_lock lock(s->mu);
            while (!s->stopped && static_cast<int>(s->open.size()) >= s->limits.max_connections) {
                s->evict_one_idle();
                s->changed.wait(lock);
            }
            if (s->stopped) return;
        }
        const int raw = ::accept4(s->listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (raw < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
                continue;
            // Out of descriptors or memory, for now: wait, then go on serving.
            {
                std::lock_guard lock(s->mu);
                ++s->accept_failures;
            }
            backoff = std::clamp(backoff * 2, kFirstBackoff, kLastBackoff);
            continue;
        }
        backoff = milliseconds{0};
        UniqueFd fd(raw);  // until a thread takes it over
        const Clock::time_point accepted = Clock::now();
        std::uint64_t id;
        {
            std::lock_guard lock(s->mu);
            id = s->next_id++;
            s->open[id] = State::Connection{raw, accepted, false, false, {}};
        }
        try {
            std::thread(serve_connection, s, id, raw, accepted + s->limits.request_timeout).detach();
            fd.release();
        } catch (const std::system_error&) {
            // No thread to serve it: let it go (out of the table before the
            // socket closes), and give the system a moment.
            std::lock_guard lock(s->mu);
            s->open.erase(id);
            backoff = kFirstBackoff;
        }
    }
}

}  // namespace

MediaServer::MediaServer(MediaServerLimits limits) : state_(std::make_shared<State>(limits)) {}

MediaServer::~MediaServer() { stop(); }

Status MediaServer::start() {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return Error{ErrorCode::unavailable, "sunucu kapatıldı"};
    if (state_->port != 0) return ok_status();

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return io_error(errno);
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return io_error(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return io_error(errno);
    state_->listener = std::move(listener);
    state_->wake = std::move(wake);
    try {
        acceptor_ = std::thread(accept_loop, state_);
    } catch (const std::system_error& e) {
        state_->listener.reset();
        state_->wake.reset();
        return io_error(e.code().value());
    }
    state_->port = ntohs(addr.sin_port);
    return ok_status();
}

int MediaServer::port() const {
    std::lock_guard lock(state_->mu);
    return state_->port;
}

Result<std::string> MediaServer::publish(const std::string& path) {
    if (auto started = start(); !started) return started.failure();
    auto token = secret_token();
    if (!token) return token.failure();
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return Error{ErrorCode::unavailable, "sunucu kapatıldı"};
    state_->token = token.value();
    state_->path = path;
    state_->cut_serving(state_->token);
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->token;
}

MediaServerStats MediaServer::stats() const {
    std::lock_guard lock(state_->mu);
    return MediaServerStats{static_cast<int>(state_->open.size()), state_->accept_failures};
}

void MediaServer::revoke_all() {
    std::lock_guard lock(state_->mu);
    state_->token.clear();
    state_->path.clear();
    state_->cut_serving("");
}

void MediaServer::stop() {
    {
        std::lock_guard lock(state_->mu);
        if (state_->stopped) return;
        state_->stopped = true;
        state_->token.clear();
        state_->path.clear();
        for (auto& [id, c] : state_->open) MediaServerState::cut(c);
        if (state_->wake) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(state_->wake.get(), &one, sizeof one);
        }
    }
    state_->changed.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::unique_lock lock(state_->mu);
    // Refused from now on, rather than left waiting in the backlog.
    state_->listener.reset();
    state_->changed.wait_for(lock, kStopGrace, [&] { return state_->open.empty(); });
}

}  // namespace kv
