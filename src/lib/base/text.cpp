/*
 * Decodes UTF-8 strictly, one sequence at a time, and builds quoting, validation, repair and the
 * white space test on that one decoder; the tail cutters and the number formatting stand beside
 * it. Loops that carry on past malformed input step by the decoder's `consumed`, which is at least
 * 1, so they always move forward.
 */
#include "lib/base/text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it
// is malformed; `consumed` is then how many bytes one replacement character
// stands for (the longest start of a sequence that could still have been valid).
std::size_t utf8_sequence(std::string_view s, std::size_t& consumed, char32_t& cp) {
    // `s` must not be empty; the callers guarantee it by looping only while bytes remain.
    const auto b0 = static_cast<unsigned char>(s[0]);
    consumed = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length;
    // These bounds apply to the second byte only. The lead bytes E0 and F0 raise the lower one to
    // shut out overlong forms: E0 80 is rejected at its second byte, leaving `consumed` at 1.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The shift leaves just the payload bits of the lead byte: masks 0x1F, 0x0F and 0x07 for
    // lengths 2, 3 and 4. For C3 A7 that is 3, and the loop then makes (3 << 6) | 0x27 = 0xE7.
    char32_t value = b0 & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end of the text is malformed too: a final E2 82 returns 0 with
        // `consumed` at 2, so both bytes share one replacement character.
        if (i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char low = i == 1 ? lo : 0x80;
        const unsigned char high = i == 1 ? hi : 0xBF;
        if (b < low || b > high) return 0;
        value = (value << 6) | (b & 0x3F);
        consumed = i + 1;
    }
    cp = value;
    return length;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_hex(std::string& out, unsigned char byte) {
    // The result is four characters and a terminator, so 8 bytes are enough.
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
}

}  // namespace

std::string quote(std::string_view value) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t consumed;
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(value.substr(i), consumed, cp);
        if (n == 0) {
            // Each rejected byte gets its own escape, so a broken E2 82 shows as \xE2\x82 and no
            // byte is lost from the message.
            for (std::size_t k = 0; k < consumed; ++k) append_hex(out, static_cast<unsigned char>(value[i + k]));
            i += consumed;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            append_hex(out, static_cast<unsigned char>(cp));
        } else {
            out.append(value.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t consumed;
        char32_t cp;
        const std::size_t n = utf8_sequence(s.substr(i), consumed, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, so the output
    // can become longer than the input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        char32_t cp;
        const std::size_t n = utf8_sequence(bytes.substr(i), consumed, cp);
        if (n == 0) {
            out += kReplacement;
            i += consumed;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool only_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t consumed;
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text.substr(i), consumed, cp);
        if (n == 0 || !is_white_space(cp)) return false;
        i += n;
    }
    return true;
}

std::string last_chars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t seen = 0;
    while (start > 0 && seen < count) {
        --start;
        // Continuation bytes have the top bits 10 and are stepped over without counting. The count
        // rises only at a lead byte, so the cut never falls inside a character: with C3 A7 at the
        // end and a count of 1, both bytes are kept.
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++seen;
    }
    return std::string(text.substr(start));
}

std::string last_lines(std::string_view bytes, std::size_t count) {
    const std::string clean = utf8_lossy(bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `<=` lets the piece after the last newline be looked at even when it is empty. When no
    // newline is left, `start` becomes size + 1 and the loop ends.
    while (start <= clean.size()) {
        std::size_t nl = clean.find('\n', start);
        if (nl == std::string::npos) nl = clean.size();
        std::string line = clean.substr(start, nl - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        // A line of nothing but white space has been trimmed to empty by now and is dropped, so it
        // does not use up one of the `count` lines.
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
        start = nl + 1;
    }
    // With five lines and a count of 2, the first three are erased.
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    std::string joined;
    for (const auto& line : lines) {
        if (!joined.empty()) joined += '\n';
        joined += line;
    }
    return joined;
}

std::string decimal(double value, int digits) {
    char text[400];  // room for any double in fixed notation
    // to_chars writes no terminator, so `r.ptr` is what marks the end of the text.
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    return std::string(text, r.ptr);
}

std::string short_number(double value) {
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// Integer arithmetic only, so the user's locale cannot change the separator.
std::string clock_text(double seconds) {
    // NaN and the infinities are shown as "0:00.00", and llround below never gets a value it
    // cannot represent.
    if (!std::isfinite(seconds)) seconds = 0;
    if (std::fabs(seconds) > 1e12) return short_number(seconds);  // nobody's clip, but no overflow either
    std::string sign;
    if (seconds < 0) {
        sign = "-";
        seconds = -seconds;
    }
    // Rounding to whole hundredths comes before the split so that carries reach the minutes:
    // 59.999 becomes 6000 and prints "1:00.00", not "0:60.00".
    const auto cs = static_cast<long long>(std::llround(seconds * 100));
    const long long minutes = cs / 6000;
    const long long rest = cs - minutes * 6000;
    char text[48];
    // For 65.5 seconds, `cs` is 6550, `minutes` is 1 and `rest` is 550, which prints "1:05.50".
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", minutes, rest / 100, rest % 100);
    return sign + text;
}

}  // namespace kv
