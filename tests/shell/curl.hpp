#pragma once
// Runs curl (the real client) with `args`, already quoted for the shell, and
// returns what it printed, errors included.
#include <array>
#include <cstdio>
#include <string>

namespace kv::testing {

inline std::string curl(const std::string& args) {
    std::string out;
    FILE* p = popen(("curl -sS --max-time 20 " + args + " 2>&1").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

}  // namespace kv::testing
