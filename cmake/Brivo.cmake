# Project-wide helpers: warnings, the Windows link model and test registration.
include_guard(GLOBAL)

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Statically linked: no MinGW runtime DLLs need to travel beside the programs.
  add_link_options(-static -static-libgcc -static-libstdc++)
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

# brivo_test(<name> SOURCES ... [LIBS ...] [WINDOWS_ONLY] [RUN_SERIAL] [LABELS ...]
#            [RESOURCE_LOCK name])
# One GoogleTest program; its cases are discovered when ctest runs (under wine64 for the
# Windows build, through CMAKE_CROSSCOMPILING_EMULATOR). RUN_SERIAL for programs that use a
# machine-wide resource of the Wine prefix (the service manager, a fixed registry key).
function(brivo_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;RUN_SERIAL" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS"
                        ${ARGN})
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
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
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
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
