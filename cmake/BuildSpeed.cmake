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

# g++'s garbage collector of its own memory: by default it first collects once the compiler's
# heap reaches 128 MB, which a unit that loads the tests' precompiled header (180 MB) passes at
# once, and then again and again as the heap grows. From 1 GB on instead, most units never
# collect (a test file's compile peaks near 550 MB): about 9 % less CPU time per test file, the
# same code (only the options recorded in the debug information differ).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-heapsize=1048576)
endif()
