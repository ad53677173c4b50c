# Project-wide helpers: warnings, the Windows link model and test registration.
include_guard(GLOBAL)

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Statically linked: no MinGW runtime DLLs need to travel beside the programs.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Reproducible programs: two builds of the same sources give the same bytes wherever they are
  # built. No link time stamp in the PE header; no build folder in file names the compiler
  # records (the build folder lies inside the source folder, so it is mapped last: g++ tries the
  # last mapping first); Release programs carry no symbol table (it names object files).
  add_link_options(-Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=>")
endif()

if(BRIVO_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

function(brivo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
  if(BRIVO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The fuzzers' short runs are ctest tests too, in the fuzz build that has no unit tests.
if(BRIVO_FUZZ AND NOT WIN32)
  enable_testing()
  # `fuzzers`: every libFuzzer target and nothing else (the fuzz preset builds only this).
  add_custom_target(fuzzers)
endif()

# GoogleTest: Debian's libgtest-dev natively, Debian's googletest sources for the MinGW builds.
if(BRIVO_TESTS)
  enable_testing()
  include(GoogleTest)
  if(WIN32)
    if(NOT TARGET gtest)
      set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    endif()
    set(BRIVO_GTEST_LIBS gmock gtest_main)
  else()
    find_package(GTest REQUIRED)
    set(BRIVO_GTEST_LIBS GTest::gmock GTest::gtest_main)
  endif()
endif()

# Every MinGW test program compiles GoogleTest, GoogleMock and much of the standard library (and
# the Windows-only ones <windows.h>) before its own lines: those headers are compiled once, into
# two precompiled headers that every test program reuses. The platform-free tests get the one
# without <windows.h>, whose macros would rename identifiers of the core. (MinGW builds only:
# they are the slow ones, and g++ quietly falls back to the plain headers should a test's flags
# not fit.)
option(BRIVO_TEST_PCH "MinGW builds: precompile the headers every test program includes" ON)
if(BRIVO_TESTS AND WIN32 AND BRIVO_TEST_PCH)
  set(BRIVO_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <atomic> <chrono>
      <cstdint> <cstdio> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
      <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/pch/empty.cpp CONTENT "")
  foreach(kind core win)
    add_library(brivo_test_pch_${kind} STATIC EXCLUDE_FROM_ALL
                ${CMAKE_BINARY_DIR}/generated/pch/empty.cpp)
    target_link_libraries(brivo_test_pch_${kind} PRIVATE ${BRIVO_GTEST_LIBS})
    brivo_warnings(brivo_test_pch_${kind})
  endforeach()
  # g++ 12 does not keep the standard library's own diagnostic pragmas in a precompiled header,
  # so its known false positives of these -O2 warnings surface in test programs (only there).
  set(BRIVO_TEST_PCH_OPTIONS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
      -Wno-restrict)
  foreach(kind core win)
    target_compile_options(brivo_test_pch_${kind} PRIVATE ${BRIVO_TEST_PCH_OPTIONS})
  endforeach()
  target_precompile_headers(brivo_test_pch_core PRIVATE ${BRIVO_TEST_PCH_HEADERS})
  target_precompile_headers(brivo_test_pch_win PRIVATE <windows.h> ${BRIVO_TEST_PCH_HEADERS})
endif()

# brivo_test(<name> SOURCES ... [LIBS ...] [WINDOWS_ONLY] [PLATFORM_FREE] [RUN_SERIAL]
#            [LABELS ...] [RESOURCE_LOCK name])
# One GoogleTest program; its cases are discovered when ctest runs (under Wine for the Windows
# build, through CMAKE_CROSSCOMPILING_EMULATOR), one ctest test per case. RUN_SERIAL for programs
# that use a machine-wide resource of the Wine prefix (the service manager, a fixed registry key).
# PLATFORM_FREE programs (no <windows.h>; each case also runs natively, under the sanitizers) run
# whole in the Windows build, as one ctest test: they touch nothing of the prefix, and a Wine
# process per case (most of a second each under qemu-user) cost most of their time there.
function(brivo_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;PLATFORM_FREE;RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK"
                        "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT BRIVO_TESTS)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${BRIVO_GTEST_LIBS})
  brivo_warnings(${name})
  if(BRIVO_UNITY_TESTS)
    # A test program's sources compile in batches: the test framework's templates are then
    # instantiated once per batch instead of once per file (half the build's compile time).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Generated sources (embedded certificates) each define the same names.
    foreach(src IN LISTS T_SOURCES)
      string(FIND "${src}" "${CMAKE_BINARY_DIR}/" at)
      if(at EQUAL 0)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  if(TARGET brivo_test_pch_core)
    target_compile_options(${name} PRIVATE ${BRIVO_TEST_PCH_OPTIONS})
    if(T_WINDOWS_ONLY)
      target_precompile_headers(${name} REUSE_FROM brivo_test_pch_win)
    else()
      target_precompile_headers(${name} REUSE_FROM brivo_test_pch_core)
    endif()
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_PLATFORM_FREE AND WIN32)
    add_test(NAME ${name} COMMAND ${name})
    # The whole program's time, on a loaded machine, under emulation.
    math(EXPR whole_timeout "${T_TIMEOUT} * 5")
    list(REMOVE_AT props 0 1)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${whole_timeout} ${props})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${props})
  endif()
endfunction()

# Embeds a Windows resource script into a program (string tables, manifest).
function(brivo_resources target rc)
  if(WIN32)
    target_sources(${target} PRIVATE ${rc})
    # The scripts include the shared manifest, which windres's dependency scan does not see.
    set_source_files_properties(${rc} PROPERTIES COMPILE_FLAGS "-c 65001" OBJECT_DEPENDS
      ${PROJECT_SOURCE_DIR}/shared/service_host/resources/require_administrator.manifest)
  endif()
endfunction()

# Benchmarks land in one folder so the test script can run them all.
function(brivo_benchmark name)
  if(NOT BRIVO_BENCH OR WIN32)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# brivo_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir] [SECONDS n] [ARGS libFuzzer flags...])
# A libFuzzer target (native clang with BRIVO_FUZZ) plus a short ctest run over its seed corpus.
function(brivo_fuzzer name)
  if(NOT BRIVO_FUZZ OR WIN32)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testing/fuzzer_sanitizer_options.cpp)
  add_dependencies(fuzzers ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  # Later flags win: ARGS may tighten the limits.
  set(args -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${F_ARGS})
  if(F_CORPUS)
    add_test(NAME ${name}_short_run
             COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && cp -r '${F_CORPUS}'/. '${work}'/ && exec \"$0\" \"$@\" '${work}'"
                     $<TARGET_FILE:${name}> ${args})
  else()
    add_test(NAME ${name}_short_run COMMAND ${name} ${args})
  endif()
  set_tests_properties(${name}_short_run PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

# The programs that run on a user's machine, each with the description its version resource
# shows: the two services and the support tools. Every one carries a VERSIONINFO resource
# (shared/service_host/resources/version_info.rc) with the numbers of BRIVO_VERSION; attached
# at the end of the configuration, to whichever of them this configuration defines.
set(BRIVO_VERSIONED_PROGRAMS
  "BrivoPlayerFeedbackService|Velmont Brivo Player Feedback Service"
  "BrivoPlayerUpdateService|Velmont Brivo Player Update Service"
  "installlog|Brivo Player install log viewer"
  "pkgverify|Brivo Player update package verifier"
  "reportview|Brivo Player usage report viewer"
  "svcinfo|Brivo Player service information"
  "tavodump|Brivo Player report stream dumper"
  "tvscfg|Brivo Player settings tool")

# brivo_version_resource(<target> <description>): a generated script defines the program's own
# texts and includes the shared VERSIONINFO block.
function(brivo_version_resource target description)
  set(rc ${CMAKE_BINARY_DIR}/generated/version/${target}_version.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT
"#define BRIVO_FILE_DESCRIPTION \"${description}\"
#define BRIVO_ORIGINAL_FILENAME \"${target}.exe\"
#include \"shared/service_host/resources/version_info.rc\"
")
  target_sources(${target} PRIVATE ${rc})
  target_link_libraries(${target} PRIVATE brivo_version)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS
    "${PROJECT_SOURCE_DIR}/shared/service_host/resources/version_info.rc;${CMAKE_BINARY_DIR}/generated/brivo_version.h")
endfunction()

# Authenticode signing of the same programs, off unless both settings name files: a release
# build names the maker's code-signing certificate (PEM, with its intermediates) and key.
set(BRIVO_SIGN_CERT "" CACHE FILEPATH "PEM code-signing certificate (and chain) for Authenticode")
set(BRIVO_SIGN_KEY "" CACHE FILEPATH "PEM private key of BRIVO_SIGN_CERT")
if(WIN32 AND (BRIVO_SIGN_CERT OR BRIVO_SIGN_KEY))
  if(NOT BRIVO_SIGN_CERT OR NOT BRIVO_SIGN_KEY)
    message(FATAL_ERROR "Signing needs both BRIVO_SIGN_CERT and BRIVO_SIGN_KEY")
  endif()
  find_program(BRIVO_OSSLSIGNCODE osslsigncode REQUIRED)
endif()

# brivo_sign(<target> <description>): a signed copy of the linked program in signed/ of the build
# folder (SHA-256, no time stamp: these machines reach no time-stamping service; a release adds
# -t/-ts itself). The unsigned program stays where it is, so builds can still be compared.
function(brivo_sign target description)
  if(NOT BRIVO_SIGN_CERT)
    return()
  endif()
  set(signed ${CMAKE_BINARY_DIR}/signed/${target}.exe)
  add_custom_command(OUTPUT ${signed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/signed
    COMMAND ${CMAKE_COMMAND} -E rm -f ${signed}
    COMMAND ${BRIVO_OSSLSIGNCODE} sign -certs ${BRIVO_SIGN_CERT} -key ${BRIVO_SIGN_KEY}
            -h sha256 -n "${description}" -in $<TARGET_FILE:${target}> -out ${signed}
    DEPENDS ${target} ${BRIVO_SIGN_CERT} ${BRIVO_SIGN_KEY}
    COMMENT "Signing ${target}"
    VERBATIM)
  add_custom_target(sign_${target} ALL DEPENDS ${signed})
endfunction()

function(brivo_attach_version_resources)
  foreach(entry IN LISTS BRIVO_VERSIONED_PROGRAMS)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 description)
    if(TARGET ${target})
      brivo_version_resource(${target} "${description}")
      brivo_sign(${target} "${description}")
    endif()
  endforeach()
endfunction()
if(WIN32)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL brivo_attach_version_resources)
endif()

function(brivo_depend_on_versioned_programs test)
  foreach(entry IN LISTS BRIVO_VERSIONED_PROGRAMS)
    string(REGEX REPLACE "\\|.*" "" target "${entry}")
    if(TARGET ${target})
      add_dependencies(${test} ${target})
    endif()
  endforeach()
endfunction()
