#pragma once
// A save that takes as long as a test needs: the real ffmpeg, slowed for the
// one run a test picks, so a stop can be sent while it works.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace kv::testing {

// The real ffmpeg, but the run whose arguments hold `when` reads its inputs a
// thousand times slower than they play, as off a share that has stopped
// answering; it leaves `note` behind as it starts.
inline std::string slowed_ffmpeg(const std::string& dir, const std::string& when, const std::string& note) {
    using nlohmann::json;
    const std::string path = dir + "/ffmpeg-slowed";
    std::ofstream(path) << "#!/usr/bin/python3\nimport os, sys\nargs = sys.argv[1:]\nif " << json(when).dump()
                        << " in ' '.join(args):\n    open(" << json(note).dump()
                        << ", 'w').close()\n    slowed = []\n    for a in args:\n        if a == '-i':\n"
                           "            slowed += ['-readrate', '0.001']\n        slowed.append(a)\n"
                           "    args = slowed\nos.execvp('ffmpeg', ['ffmpeg'] + args)\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Whether `path` shows up within `limit`: the slowed run has started.
inline bool appears_within(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace kv::testing
