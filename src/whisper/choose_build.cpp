// whisper-cli as the dubbing job finds it: starts the build of the speech
// recogniser that this processor can run. The portable build runs on every
// x86-64 processor but is several times slower than the one that uses AVX2,
// FMA, F16C and BMI2, which older processors lack.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kv {
namespace {

bool runs_avx2_build() {
    __builtin_cpu_init();
    // libgcc reports the AVX family only when the kernel also saves its
    // registers, so a processor that has them but an OS that disabled them
    // gets the portable build.
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("f16c") && __builtin_cpu_supports("bmi2");
}

}  // namespace
}  // namespace kv

int main(int, char** argv) {
    std::error_code error;
    // The builds lie beside the real file, wherever a link to it was started from.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "whisper-cli: kendi konumu okunamadı: %s\n", error.message().c_str());
        return 127;
    }
    const auto build =
        self.parent_path() / "whisper" / (kv::runs_avx2_build() ? "whisper-cli-avx2" : "whisper-cli-baseline");
    execv(build.c_str(), argv);
    std::fprintf(stderr, "whisper-cli: %s başlatılamadı: %s\n", build.c_str(), std::strerror(errno));
    return 127;
}
