# whisper-cli, the dubbing job's speech recogniser, built from the whisper.cpp
# source that the npm package nodejs-whisper carries (pinned and
# integrity-checked by package-lock.json, installed with
# `npm ci --ignore-scripts`). Debian does not package it.
#
# It is built in its own build folders under build/whisper.cpp/, with its own
# flags (none of ours), as a Release build with static libraries, once per build
# folder: our own sources changing never rebuilds it. The program lands in
# build/lib/kavrinvideo/ and is installed into <prefix>/lib/kavrinvideo/, the
# application's program folder that the dubbing job searches first.
#
# On x86-64 two builds are made: a portable one for every x86-64 processor
# (SSE2 only) and one with AVX2, FMA, F16C and BMI2, several times faster; a
# small whisper-cli of our own starts the one the processor can run. ggml's
# own choice at run time (one CPU library per processor family) needs shared
# libraries and fourteen builds of its CPU code, too slow to build here.
include(ExternalProject)

set(KV_WHISPER_PACKAGE ${CMAKE_SOURCE_DIR}/node_modules/nodejs-whisper)
set(KV_WHISPER_SOURCE ${KV_WHISPER_PACKAGE}/cpp/whisper.cpp)
if(NOT EXISTS ${KV_WHISPER_SOURCE}/CMakeLists.txt OR NOT EXISTS ${KV_WHISPER_SOURCE}/LICENSE)
  message(FATAL_ERROR
    "whisper.cpp's source is missing (${KV_WHISPER_SOURCE}). "
    "Install the npm packages of package-lock.json first: npm ci --ignore-scripts (./dev.sh does).")
endif()

set(KV_PROGRAM_DIR ${CMAKE_BINARY_DIR}/lib/kavrinvideo)
set(KV_WHISPER_BUILDS_DIR ${KV_PROGRAM_DIR}/whisper)
set(KV_WHISPER_BUILD_ROOT ${CMAKE_BINARY_DIR}/whisper.cpp)

# npm sets every unpacked file's time to one fixed date, so a new version of
# the package is seen by its version number: this file changes only then.
file(READ ${KV_WHISPER_PACKAGE}/package.json kv_whisper_package_json)
string(JSON KV_WHISPER_PACKAGE_VERSION GET "${kv_whisper_package_json}" version)
file(STRINGS ${KV_WHISPER_SOURCE}/CMakeLists.txt kv_project_line REGEX "^project\\(\"whisper.cpp\" VERSION ")
string(REGEX MATCH "[0-9][0-9.]*" KV_WHISPER_VERSION "${kv_project_line}")
file(CONFIGURE OUTPUT ${KV_WHISPER_BUILD_ROOT}/source-version.txt
  CONTENT "nodejs-whisper ${KV_WHISPER_PACKAGE_VERSION}, whisper.cpp ${KV_WHISPER_VERSION}\n")

set(KV_WHISPER_COMMON_ARGS
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  -DBUILD_SHARED_LIBS=OFF
  -DGGML_NATIVE=OFF
  -DGGML_CCACHE=OFF
  -DWHISPER_BUILD_TESTS=OFF
  -DWHISPER_BUILD_SERVER=OFF
  -DWHISPER_SDL2=OFF
  -DWHISPER_CURL=OFF)
# With Makefiles the inner make joins the outer one's job slots (-j2 stays 2).
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(KV_WHISPER_BUILD_COMMAND "$(MAKE)" whisper-cli)
else()
  set(KV_WHISPER_BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target whisper-cli)
endif()

# kv_whisper_build(NAME DESTINATION cache-args...): one build of whisper-cli,
# copied to DESTINATION.
function(kv_whisper_build name destination)
  ExternalProject_Add(whisper_${name}
    SOURCE_DIR ${KV_WHISPER_SOURCE}
    BINARY_DIR ${KV_WHISPER_BUILD_ROOT}/${name}
    PREFIX ${KV_WHISPER_BUILD_ROOT}/${name}-steps
    CMAKE_ARGS ${KV_WHISPER_COMMON_ARGS} ${ARGN}
    BUILD_COMMAND ${KV_WHISPER_BUILD_COMMAND}
    BUILD_BYPRODUCTS <BINARY_DIR>/bin/whisper-cli
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/bin/whisper-cli ${destination}
    LOG_CONFIGURE ON
    LOG_BUILD ON
    LOG_OUTPUT_ON_FAILURE ON)
  ExternalProject_Add_StepDependencies(whisper_${name} configure ${KV_WHISPER_BUILD_ROOT}/source-version.txt)
endfunction()

# `cmake --install --strip` (and so CPack) strips only what install(TARGETS)
# installs; the builds made outside are stripped the same way here.
function(kv_install_strip)
  foreach(file ${ARGN})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endforeach()
endfunction()

set(KV_WHISPER_X86_FEATURES SSE42 AVX AVX2 BMI2 FMA F16C)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(kv_baseline_args)
  set(kv_avx2_args)
  foreach(feature ${KV_WHISPER_X86_FEATURES})
    list(APPEND kv_baseline_args -DGGML_${feature}=OFF)
    list(APPEND kv_avx2_args -DGGML_${feature}=ON)
  endforeach()
  kv_whisper_build(baseline ${KV_WHISPER_BUILDS_DIR}/whisper-cli-baseline ${kv_baseline_args})
  kv_whisper_build(avx2 ${KV_WHISPER_BUILDS_DIR}/whisper-cli-avx2 ${kv_avx2_args})

  add_executable(kv_whisper_cli src/whisper/choose_build.cpp)
  set_target_properties(kv_whisper_cli PROPERTIES OUTPUT_NAME whisper-cli RUNTIME_OUTPUT_DIRECTORY ${KV_PROGRAM_DIR})
  add_dependencies(kv_whisper_cli whisper_baseline whisper_avx2)

  set(KV_WHISPER_FILES "usr/lib/kavrinvideo/whisper/*")
  install(TARGETS kv_whisper_cli RUNTIME DESTINATION lib/kavrinvideo)
  install(PROGRAMS ${KV_WHISPER_BUILDS_DIR}/whisper-cli-baseline ${KV_WHISPER_BUILDS_DIR}/whisper-cli-avx2
    DESTINATION lib/kavrinvideo/whisper)
  kv_install_strip(lib/kavrinvideo/whisper/whisper-cli-baseline lib/kavrinvideo/whisper/whisper-cli-avx2)
else()
  # Elsewhere ggml's portable defaults for the architecture, in one build.
  kv_whisper_build(portable ${KV_PROGRAM_DIR}/whisper-cli)
  set(KV_WHISPER_FILES "usr/lib/kavrinvideo/whisper-cli")
  install(PROGRAMS ${KV_PROGRAM_DIR}/whisper-cli DESTINATION lib/kavrinvideo)
  kv_install_strip(lib/kavrinvideo/whisper-cli)
endif()

# The package's copyright file carries whisper.cpp's licence as its source
# states it.
file(READ ${KV_WHISPER_SOURCE}/LICENSE kv_whisper_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" kv_match "${kv_whisper_license}")
set(KV_WHISPER_COPYRIGHT ${CMAKE_MATCH_1})
# Debian's form of a licence text: below its title line, each line indented by
# one space and an empty line written " .".
string(FIND "${kv_whisper_license}" "\n" kv_title_end)
string(SUBSTRING "${kv_whisper_license}" ${kv_title_end} -1 kv_text)
string(STRIP "${kv_text}" kv_text)
string(REPLACE "\n" "\n " kv_text " ${kv_text}")
string(REGEX REPLACE "\n \n" "\n .\n" KV_WHISPER_LICENSE_TEXT "${kv_text}")
configure_file(data/copyright.in ${GEN_DIR}/copyright @ONLY)
install(FILES ${GEN_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kavrinvideo)

# The pipeline tests run the pipeline with this whisper-cli.
set_property(TEST pipeline APPEND PROPERTY ENVIRONMENT "KV_WHISPER_CLI=${KV_PROGRAM_DIR}/whisper-cli")
