# Compiles through ccache when it is installed (LUMETRA_CCACHE=OFF turns it off). The settings
# ccache needs are passed with every call, so a machine without a ccache configuration (CI)
# caches as well as a configured one:
#  - pch_defines,time_macros: the precompiled headers are cacheable (ccache refuses compiles
#    that use one otherwise), as are the objects built with them;
#  - include_file_mtime,include_file_ctime: headers written shortly before a compile (a fresh
#    checkout, the generated precompiled header) do not make it uncacheable;
#  - the source folder as base directory and no working directory in the hash: paths below the
#    checkout are hashed relative to it, so another checkout of the same sources (another
#    worktree, a fresh clone) finds the same entries.
find_program(LUMETRA_CCACHE_PROGRAM ccache)
if(LUMETRA_CCACHE_PROGRAM)
  option(LUMETRA_CCACHE "Compile through ccache" ON)
else()
  set(LUMETRA_CCACHE OFF)
endif()

if(LUMETRA_CCACHE)
  # The settings go through coreutils' env, which starts in about a millisecond: `cmake -E env`
  # took 15 CPU ms before every compile, about 20 CPU seconds of a cold build's 1,250 jobs.
  find_program(LUMETRA_ENV_PROGRAM env)
  if(LUMETRA_ENV_PROGRAM)
    set(lumetra_env ${LUMETRA_ENV_PROGRAM})
  else()
    set(lumetra_env ${CMAKE_COMMAND} -E env)
  endif()
  set(lumetra_ccache_launcher ${lumetra_env}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=true
      ${LUMETRA_CCACHE_PROGRAM})
  # A normal variable: it takes the place of a plain launcher an older configuration cached.
  set(CMAKE_C_COMPILER_LAUNCHER ${lumetra_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${lumetra_ccache_launcher})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Clang stamps the time into a precompiled header unless told not to; ccache cannot reuse
    # such a header.
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()
