# SPDX-License-Identifier: MIT
# How a tree compiles quickly; nothing here changes what it builds or tests.

# ccache in front of the compilers when it is installed (a launcher named on
# the command line is kept). The sloppiness lets it cache the compiles that
# use the tests' precompiled header too.
option(VANDREL_CCACHE "Compile through ccache when it is installed" ON)
if(VANDREL_CCACHE)
  find_program(VANDREL_CCACHE_PROGRAM ccache)
  foreach(lang C CXX)
    if(VANDREL_CCACHE_PROGRAM AND NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER
          ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
          ${VANDREL_CCACHE_PROGRAM})
    endif()
  endforeach()
endif()

# The default build type (RelWithDebInfo) without the optimisation and the
# debug information that buy nothing; flags or a build type given on the
# command line are kept as they are.
# - The library and the programs: -O2 with line tables only (-g1), which is
#   all that backtraces, valgrind and the sanitizers read, for three
#   quarters of -g's compile time. The packages keep -g
#   (-DVANDREL_FULL_DEBUG_INFO=ON), so that their debug symbols are whole.
# - A sanitizer or fuzzing tree: -O1 -g1, enough for the sanitizers.
# - The test programs and their helpers (everything below tests/) run on
#   timers, not on speed: -Og -g1 in a normal tree, where -Og still feeds
#   the flow-based warnings, and -O0 -g1 in a sanitizer tree, where every
#   access stays instrumented as written.
option(VANDREL_FULL_DEBUG_INFO "Full debug information (-g) in the default build type" OFF)
set(VANDREL_TEST_COMPILE_OPTIONS "")
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  foreach(lang C CXX)
    if(CMAKE_${lang}_FLAGS_RELWITHDEBINFO STREQUAL "-O2 -g -DNDEBUG")
      if(VANDREL_SANITIZE OR VANDREL_FUZZ)
        set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
      elseif(NOT VANDREL_FULL_DEBUG_INFO)
        set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG")
      endif()
    endif()
  endforeach()
  if(VANDREL_SANITIZE)
    set(VANDREL_TEST_COMPILE_OPTIONS -O0 -g1)
  else()
    set(VANDREL_TEST_COMPILE_OPTIONS -Og -g1)
  endif()
endif()
# A test program whose options no longer match the precompiled header's
# compiles without it (with a warning) instead of failing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND VANDREL_TEST_COMPILE_OPTIONS -Wno-error=invalid-pch)
endif()
