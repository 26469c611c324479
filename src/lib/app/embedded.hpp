/*
 * Declares the byte arrays built into the program, each with its stored size and a raw size. For
 * the page, the raw size serves as the hint for decoding.
 */
#pragma once
// Files compiled into the program at build time (see cmake/embed.cpp).
#include <cstddef>
#include <string_view>

namespace kv::embedded {
extern const unsigned char page_index_html[];
extern const std::size_t page_index_html_size;
extern const std::size_t page_index_html_raw_size;
extern const unsigned char pipeline_dub_py[];
extern const std::size_t pipeline_dub_py_size;
extern const std::size_t pipeline_dub_py_raw_size;
extern const unsigned char bridge_js[];
extern const std::size_t bridge_js_size;
extern const std::size_t bridge_js_raw_size;
extern const unsigned char icon_32_png[];
extern const std::size_t icon_32_png_size;
extern const std::size_t icon_32_png_raw_size;
extern const unsigned char icon_128_png[];
extern const std::size_t icon_128_png_size;
extern const std::size_t icon_128_png_raw_size;

// A view of the stored bytes themselves, not a copy. Its length comes from the size constant, so
// don't treat the data as a terminated C string.
inline std::string_view pipeline_script() {
    return {reinterpret_cast<const char*>(pipeline_dub_py), pipeline_dub_py_size};
}
inline std::string_view bridge_script() { return {reinterpret_cast<const char*>(bridge_js), bridge_js_size}; }
}  // namespace kv::embedded
