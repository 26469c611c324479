// Build-time tool: turns a file into a C++ source holding its bytes,
// optionally Brotli-compressed, so the binary carries its own assets.
//   embed SYMBOL INPUT OUTPUT [--brotli]
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: embed SYMBOL INPUT OUTPUT [--brotli]\n";
        return 2;
    }
    const std::string symbol = argv[1];
    const bool compress = argc > 4 && std::string(argv[4]) == "--brotli";
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "embed: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::vector<unsigned char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<unsigned char> data = raw;
    if (compress) {
        size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
        if (out_size == 0) out_size = raw.size() + 1024;
        data.resize(out_size);
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, raw.size(), raw.data(),
                                   &out_size, data.data())) {
            std::cerr << "embed: brotli failed\n";
            return 1;
        }
        data.resize(out_size);
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << "// Generated at build time from " << argv[2] << "; do not edit.\n";
    out << "#include <cstddef>\n\nnamespace kv::embedded {\n";
    out << "extern const unsigned char " << symbol << "[];\n";
    out << "extern const std::size_t " << symbol << "_size;\n";
    out << "extern const std::size_t " << symbol << "_raw_size;\n";
    out << "const unsigned char " << symbol << "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 20 == 0) out << "\n";
        out << static_cast<unsigned>(data[i]) << ",";
    }
    out << "0};\n";
    out << "const std::size_t " << symbol << "_size = " << data.size() << ";\n";
    out << "const std::size_t " << symbol << "_raw_size = " << raw.size() << ";\n";
    out << "}  // namespace kv::embedded\n";
    return out ? 0 : 1;
}
