# What keeps a cold build (a fresh clone, no compiler cache, two cores: CI) short; README.md says
# what it costs.
#
# Debug information: the Debug builds (the tests with the sanitizers, make tsan, make fuzz) carry
# line tables only by default (-g1): sanitizer reports, backtraces and crash reports name every
# frame's file and line as with -g, and the compiler skips the variable locations, which took a
# third of each unit's compile time. LUMETRA_DEBUG_INFO=full gives a debugger the variables too.
set(LUMETRA_DEBUG_INFO lines CACHE STRING
    "Debug information of Debug builds: lines (-g1, file and line of every frame) or full (-g, variables too; compiles about 1.5 times as long)")
set_property(CACHE LUMETRA_DEBUG_INFO PROPERTY STRINGS lines full)
if(LUMETRA_DEBUG_INFO STREQUAL "lines")
  # After CMake's -g for Debug builds on the command line: the last level given holds.
  add_compile_options($<$<CONFIG:Debug>:-g1>)
elseif(NOT LUMETRA_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "LUMETRA_DEBUG_INFO is lines or full, not '${LUMETRA_DEBUG_INFO}'")
endif()

# Linker: LLVM's lld (Debian package lld, scripts/deps.txt) links the library and each program
# in a quarter of GNU ld's time; without it the default linker is used.
option(LUMETRA_LLD "Link with lld when it is installed" ON)
if(LUMETRA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld LUMETRA_HAVE_LLD)
  if(LUMETRA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The files below DIR changed since the last commit (or added and not ignored), as git reports
# them when the build is configured (make test and make configure-test configure every time),
# as paths relative to DIR. The test files, compiled in batches of several (tests/CMakeLists.txt),
# are compiled alone while they are changed, so that a loop of edits recompiles that file only;
# a checkout without git has none.
find_package(Git QUIET)
function(lumetra_changed_since_commit var dir)
  set(files "")
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} diff --name-only --relative HEAD -- .
                    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE changed ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} ls-files --others --exclude-standard -- .
                    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE added ERROR_QUIET)
    string(REGEX MATCHALL "[^\n]+" files "${changed}\n${added}")
  endif()
  set(${var} "${files}" PARENT_SCOPE)
endfunction()

# Whether the source has compile settings of its own (such a test file is compiled alone, never in
# a batch of several, whose one command could not give them to it alone).
function(lumetra_source_has_own_settings var src)
  set(own FALSE)
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                   SKIP_UNITY_BUILD_INCLUSION SKIP_PRECOMPILE_HEADERS)
    get_source_file_property(value ${src} ${property})
    if(value)
      set(own TRUE)
    endif()
  endforeach()
  set(${var} ${own} PARENT_SCOPE)
endfunction()
