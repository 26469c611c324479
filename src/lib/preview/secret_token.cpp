/*
 * Fills 16 bytes from getrandom, asking again after a short or interrupted read, and returns them
 * in hex, or an error.
 */
#include "lib/preview/secret_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "lib/base/os_error.hpp"

namespace kv {

Result<std::string> secret_token() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return io_error(errno);
    }
    // One byte more than the 32 digits: snprintf ends each pair with a zero, which the next pair
    // overwrites.
    char hex[2 * sizeof bytes + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return std::string(hex, 2 * sizeof bytes);
}

}  // namespace kv
