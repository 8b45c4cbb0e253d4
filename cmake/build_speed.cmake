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

# The optimisation of the default build type (RelWithDebInfo) where it buys
# nothing; another build type given on the command line is left as it is.
# - A sanitizer tree compiles at -O1 with line tables only (-g1): enough for
#   the sanitizers' reports, and a fraction of -O2 -g's compile time.
# - The test programs and their helpers (everything below tests/) run on
#   timers, not on speed: -O1 -g1 in a normal tree, where -O1 still feeds
#   the flow-based warnings, and -O0 -g1 in a sanitizer tree, where every
#   access stays instrumented as written.
set(VANDREL_TEST_COMPILE_OPTIONS "")
if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  if(VANDREL_SANITIZE)
    foreach(lang C CXX)
      set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
    endforeach()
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
