#pragma once
// Text as the shell shows it: values quoted inside error texts, bytes from
// other programs made into valid UTF-8, the ends of long outputs, and numbers
// written the same way whatever the user's locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// A value inside an error text: in double quotes, with quotes and
// backslashes escaped, and control characters and bytes that are not UTF-8
// written as \xHH, so that nothing in the value can pass for the text around it.
std::string quote(std::string_view value);

bool valid_utf8(std::string_view bytes);

// `bytes` as UTF-8, every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Nothing but Unicode white space (or nothing at all) in valid UTF-8 text.
bool only_white_space(std::string_view text);

// The last `count` characters (not bytes) of valid UTF-8 text; all of it when
// shorter.
std::string last_chars(std::string_view text, std::size_t count);

// The last `count` lines of `bytes` that hold more than white space, made
// valid UTF-8, trailing white space cut, joined by "\n".
std::string last_lines(std::string_view bytes, std::size_t count);

// Locale-free numbers: printf's %f follows the locale's decimal separator (a
// comma under tr_TR), and ffmpeg's arguments and our messages must not.
// `value` with exactly `digits` decimals: decimal(0.5, 6) is "0.500000".
std::string decimal(double value, int digits);
// The shortest text that reads back as `value`: "1.5", "1e+300".
std::string short_number(double value);
// Seconds as the page shows them: minutes, a colon, seconds with two
// decimals ("1:05.50", "-0:00.50").
std::string clock_text(double seconds);

}  // namespace kv
