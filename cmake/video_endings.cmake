# Build-time step: the page's list of video file endings, read from the JSON
# block `videoEndings` in page/index.html, as a C++ header for the shell, so
# that the page and the shell judge a file by one list. The page keeps the
# list (it must open as a plain file, without a build).
#   cmake -DPAGE=page/index.html -DOUT=generated/video_endings.hpp -P video_endings.cmake
file(READ "${PAGE}" page)
string(REGEX MATCH "<script id=\"videoEndings\" type=\"application/json\">([^<]*)</script>" block "${page}")
if(NOT block)
  message(FATAL_ERROR "${PAGE}: no <script id=\"videoEndings\" type=\"application/json\"> block")
endif()
set(list_json "${CMAKE_MATCH_1}")
string(JSON count ERROR_VARIABLE problem LENGTH "${list_json}")
if(problem OR count EQUAL 0)
  message(FATAL_ERROR "${PAGE}: the videoEndings block must be a non-empty JSON array of strings (${problem})")
endif()

set(items "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON ending ERROR_VARIABLE problem GET "${list_json}" ${i})
  string(JSON kind TYPE "${list_json}" ${i})
  if(problem OR NOT kind STREQUAL "STRING" OR NOT ending MATCHES "^\\.[a-z0-9]+$")
    message(FATAL_ERROR "${PAGE}: videoEndings[${i}] must be a lower-case ending such as \".mp4\" (got ${ending})")
  endif()
  string(APPEND items "    \"${ending}\",\n")
endforeach()

set(header "// Generated at build time from page/index.html (its videoEndings block); do not edit.
#pragma once
#include <string_view>

namespace kv::generated {

// File name endings the editor takes as videos, in lower case.
inline constexpr std::string_view kVideoEndings[] = {
${items}};

}  // namespace kv::generated
")
# Written only when the list changed, so an edit elsewhere in the page
# rebuilds nothing that includes it.
file(WRITE "${OUT}.new" "${header}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
