/*
 * Runs a real kv::MediaServer on loopback TCP, using curl for ordinary requests and raw sockets
 * for clients that stay silent, stop reading, vanish or arrive when no descriptor is left. The
 * fixture supplies a small file with computable bytes and a 256 MiB one whose answer is still in
 * flight while a test acts. Each test builds its own server, publishes a file to get a URL and
 * checks what clients receive. Where the outcome depends on the server's threads, it polls stats()
 * instead of assuming they have caught up.
 */
#include "lib/preview/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "curl.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using kv::testing::curl;

// Polls `done` until it holds or `limit` has passed: the server's threads get
// there in their own time, and a loaded machine may take a while.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it gets at least one try even with a zero
    // limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Returns a connected blocking socket that the caller must close, or -1. If socket() itself fails,
// its -1 skips the connect and is returned as is.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopback(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string target_of(const std::string& url) { return url.substr(url.find('/', std::string("http://").size())); }

void send_request(int fd, const std::string& url) {
    const std::string request = "GET " + target_of(url) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // A failed ASSERT leaves only this helper, not the calling test. MSG_NOSIGNAL turns a write to
    // a closed connection into an error return instead of SIGPIPE.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
}

// Reads until the server closes the connection (or 20 s pass); the bytes read.
long long read_to_end(int fd) {
    long long total = 0;
    char buf[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The 20 s bound applies to each wait, not to the whole read. A timeout gives -1, so
        // callers can tell a hang from a connection closed without a byte, which gives 0.
        if (::poll(&p, 1, 20000) <= 0) return -1;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A reset counts as an end like an orderly close, and what arrived before it still counts.
        // The total covers response headers as well as the body.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return total;
        if (n < 0) return -1;
        total += n;
    }
}

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_.path() + "/klip adı.mp4";
        std::ofstream out(file_, std::ios::binary);
        // The byte at offset i is 'a' + i % 26, so a test can compute the expected content of any
        // range.
        for (int i = 0; i < 100000; ++i) out << static_cast<char>('a' + i % 26);
        // Far more than any socket buffer holds: an answer that cannot be sent
        // in one go.
        big_ = dir_.path() + "/büyük.mp4";
        // resize_file needs an existing file, so an empty one is created first and then extended
        // with zero bytes.
        std::ofstream(big_).close();
        std::filesystem::resize_file(big_, kBigSize);
    }

    static constexpr long long kBigSize = 256LL * 1024 * 1024;
    kv::testing::TempDir dir_{"kvmedia"};
    std::string file_, big_;
};

TEST_F(MediaServerTest, ServesThePublishedFileWithByteRanges) {
    kv::MediaServer server;
    const std::string url = server.publish(file_).value();
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    ASSERT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(server.port()) + "/", 0), 0u);
    EXPECT_EQ(url.size() - url.rfind('/') - 1, 32u) << "a 128-bit token";

    const std::string whole = curl("'" + url + "'");
    ASSERT_EQ(whole.size(), 100000u);
    EXPECT_EQ(whole.substr(0, 3), "abc");

    // Offset 26 begins the second alphabet, and both ends of a range are inclusive, so three bytes
    // come back.
    EXPECT_EQ(curl("-r 26-28 '" + url + "'"), "abc");
    // 99998 % 26 is 2 and 99999 % 26 is 3, so the open-ended range yields "cd". The leading empty
    // string makes + append characters rather than add integers.
    EXPECT_EQ(curl("-r 99998- '" + url + "'"), std::string("") + char('a' + 99998 % 26) + char('a' + 99999 % 26));
    // A range without a start counts from the end: the last one byte, 'd'.
    EXPECT_EQ(curl("-r -1 '" + url + "'"), std::string(1, char('a' + 99999 % 26)));

    const std::string headers = curl("-D - -o /dev/null -r 10-19 '" + url + "'");
    EXPECT_NE(headers.find("HTTP/1.1 206 Partial Content"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Range: bytes 10-19/100000"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Content-Type: video/mp4"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Accept-Ranges: bytes"), std::string::npos) << headers;

    const std::string head = curl("-I '" + url + "'");
    EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Length: 100000"), std::string::npos) << head;

    // In turn: a start past the end, a reversed range, non-numbers, several ranges and an empty
    // suffix. Each must get 416 rather than the whole file.
    for (const char* range : {"200000-", "5-2", "x-y", "0-1,5-6", "-0"})
        EXPECT_NE(curl("-D - -o /dev/null -H 'Range: bytes=" + std::string(range) + "' '" + url + "'").find("416"),
                  std::string::npos)
            << range;
}

TEST_F(MediaServerTest, NothingElseIsServed) {
    kv::MediaServer server;
    const std::string url = server.publish(file_).value();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // The last target is the valid one plus a character, so a token must match exactly, not just
    // as a prefix. --path-as-is stops curl from collapsing "/../" before sending it.
    for (const std::string& target :
         {std::string("/"), std::string("/nothing"), dir_.path(), std::string("/../etc/passwd"), target_of(url) + "x"})
        EXPECT_NE(curl("-D - -o /dev/null --path-as-is '" + base + target + "'").find("404 Not Found"),
                  std::string::npos)
            << target;
    // The URL is valid here, so the refusal can come only from the method.
    EXPECT_NE(curl("-D - -o /dev/null -X DELETE '" + url + "'").find("405"), std::string::npos);
    // A file that went away after it was handed out.
    std::filesystem::remove(file_);
    // The token is still published, so the 404 shows that the file is looked up at request time.
    EXPECT_NE(curl("-D - -o /dev/null '" + url + "'").find("404 Not Found"), std::string::npos);
}

TEST_F(MediaServerTest, ANewerPickRevokesTheEarlierFileAndCutsItsAnswer) {
    // The stall timeout is long so that the stalled reader below is cut by the new publish and not
    // for being slow.
    kv::MediaServer server({.max_connections = 8, .request_timeout = 10s, .stall_timeout = 60s});
    const std::string first = server.publish(big_).value();
    // A reader of the first file that has taken nothing yet.
    const int reader = connect_to(server.port());
    ASSERT_GE(reader, 0);
    send_request(reader, first);
    char start[4096];
    pollfd p{reader, POLLIN, 0};
    // The first bytes must arrive before the second publish; otherwise the request might be
    // handled after the revocation and never start an answer.
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    const ssize_t head = ::recv(reader, start, sizeof start, 0);
    ASSERT_GT(head, 0) << "the answer is under way";

    const std::string second = server.publish(file_).value();
    EXPECT_NE(first, second);
    EXPECT_NE(curl("-D - -o /dev/null '" + first + "'").find("404 Not Found"), std::string::npos);
    EXPECT_EQ(curl("'" + second + "'").size(), 100000u);
    const long long rest = read_to_end(reader);
    ::close(reader);
    EXPECT_GE(rest, 0) << "the cut answer ends";
    // Since headers are counted too, a complete answer would exceed kBigSize.
    EXPECT_LT(head + rest, kBigSize) << "the cut answer ends early";

    server.revoke_all();
    // Revoking leaves the server running: it answers 404 instead of refusing the connection.
    EXPECT_NE(curl("-D - -o /dev/null '" + second + "'").find("404 Not Found"), std::string::npos);
}

TEST_F(MediaServerTest, StoppedForGood) {
    kv::MediaServer server;
    const std::string url = server.publish(file_).value();
    server.stop();
    const std::string refused = curl("-o /dev/null -w '%{http_code}' '" + url + "'");
    // After stop() the port no longer accepts connections, so curl fails before any HTTP exchange.
    EXPECT_NE(refused.find("Couldn't connect"), std::string::npos) << refused;
    auto again = server.publish(file_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "sunucu kapatıldı");
    // Neither publish() nor start() revives a stopped server.
    EXPECT_FALSE(server.start());
    server.stop();  // twice is fine, and so is the destructor after it
}

TEST_F(MediaServerTest, IdleConnectionsAreDroppedAndCannotCrowdOutThePreview) {
    {
        kv::MediaServer quick({.max_connections = 4, .request_timeout = 200ms, .stall_timeout = 60s});
        ASSERT_TRUE(quick.publish(file_));
        const int idle = connect_to(quick.port());
        ASSERT_GE(idle, 0);
        // Exactly 0 means closed without a byte sent; a connection left open would give -1.
        EXPECT_EQ(read_to_end(idle), 0) << "a connection that sends no request is closed";
        ::close(idle);
    }

    // Idle connections that would be allowed to wait a minute: beyond the limit,
    // the oldest make room, and the preview's request is still answered.
    kv::MediaServer server({.max_connections = 4, .request_timeout = 60s, .stall_timeout = 60s});
    const std::string url = server.publish(file_).value();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_EQ(curl("'" + url + "'").size(), 100000u);
    EXPECT_LE(server.stats().open_connections, 4);
    int cut = 0;
    for (int fd : idle) {
        pollfd p{fd, POLLIN, 0};
        // A zero timeout reports only what has already happened. These sockets sent no request, so
        // readiness here is taken as the server having closed them.
        if (::poll(&p, 1, 0) == 1) ++cut;
        ::close(fd);
    }
    // At most four connections may stay open, so at least 36 of the 40 must have been closed.
    EXPECT_GE(cut, 40 - 4) << "the oldest idle connections were closed to make room";
}

TEST_F(MediaServerTest, AReaderThatStopsReadingIsDropped) {
    // Only the stall timeout is short, so it is the one that ends this connection.
    kv::MediaServer server({.max_connections = 4, .request_timeout = 10s, .stall_timeout = 200ms});
    const std::string url = server.publish(big_).value();
    const int reader = connect_to(server.port());
    ASSERT_GE(reader, 0);
    send_request(reader, url);
    // Waiting for 1 first matters: before the connection is accepted the count is already 0, and
    // the next check would pass without testing anything.
    ASSERT_TRUE(eventually([&] { return server.stats().open_connections == 1; }));
    EXPECT_TRUE(eventually([&] { return server.stats().open_connections == 0; }));
    // Drains what was already buffered when the server gave up; that must be less than the file.
    const long long got = read_to_end(reader);
    ::close(reader);
    EXPECT_GE(got, 0);
    EXPECT_LT(got, kBigSize);
}

TEST_F(MediaServerTest, ClientsThatGoAwayMidAnswerCostOnlyTheirConnection) {
    // As in an application where nothing else ignores SIGPIPE: a write to a
    // connection the reader has dropped must not end the process.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    kv::MediaServer server;
    const std::string url = server.publish(big_).value();
    for (int i = 0; i < 20; ++i) {
        const int fd = connect_to(server.port());
        ASSERT_GE(fd, 0);
        send_request(fd, url);
        char buf[65536];
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 20000), 1);
        // Taking one chunk ensures that the server is in the middle of its answer when the client
        // leaves.
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
        if (i % 2) {
            // Linger on with zero seconds makes close() reset the connection at once. Odd rounds
            // leave this way, even rounds with a default close.
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
    }
    // All 20 abandoned connections must be released, not just survived.
    EXPECT_TRUE(eventually([&] { return server.stats().open_connections == 0; }));
    EXPECT_EQ(curl("-r 0-9 '" + url + "'").size(), 10u);
    std::signal(SIGPIPE, previous);
}

TEST_F(MediaServerTest, RunningOutOfDescriptorsIsWaitedOut) {
    kv::MediaServer server;
    const std::string url = server.publish(file_).value();
    // The client socket is created before descriptors run out, since connecting it later needs no
    // new one. The server shares this process and therefore its limit.
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    // Use up every descriptor the process may have, so that the server cannot
    // accept the connection that comes now.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Capping the soft limit at 1024 keeps the filling loop short. The hard limit is untouched, so
    // the saved value can be restored without privileges.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
    // Read errno before another call can overwrite it; EMFILE confirms that the process limit
    // stopped dup().
    const bool exhausted = errno == EMFILE;

    const sockaddr_in addr = loopback(server.port());
    // The kernel completes the handshake from the listen queue, so connect() succeeds although the
    // server cannot accept yet.
    const bool connected = ::connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    const bool refused = connected && eventually([&] { return server.stats().accept_failures > 0; });
    // Descriptors and limit are restored before the results are asserted, because an early return
    // would leave the rest of the process starved.
    for (int fd : filler) ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(exhausted && connected);
    ASSERT_TRUE(refused) << "the server tried to accept while out of descriptors";

    // Descriptors are back: the same connection is accepted and answered.
    send_request(client, url);
    // The body alone is 100000 bytes, so with headers a full answer is larger.
    EXPECT_GT(read_to_end(client), 100000);
    ::close(client);
    EXPECT_EQ(curl("'" + url + "'").size(), 100000u);
}

}  // namespace
