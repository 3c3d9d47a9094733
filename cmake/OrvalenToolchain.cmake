# Compiler settings for our own code. Warnings are errors in our targets only (orvalen_defaults);
# the sanitizer flags apply to everything we compile so that instrumented and plain code never mix.
if(ORVALEN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ORVALEN_SANITIZE STREQUAL "thread")
    # Asio uses atomic_thread_fence, which TSan cannot model; GCC warns about every use.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
elseif(NOT ORVALEN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORVALEN_SANITIZE must be empty, address or thread, not '${ORVALEN_SANITIZE}'")
endif()

# "CI": the build type of .ci/run's main build, which compiles everything from scratch on two cores.
# -O1 -g1 takes about half the compile time of RelWithDebInfo's -O2 -g and is still an optimised
# build, so the tests run optimised code and the optimiser's warnings (-Wmaybe-uninitialized and
# kin) still stop the build; -g1 keeps file and line in backtraces.
# Plain variables: project() has already put empty cache entries for an unknown build type.
set(CMAKE_C_FLAGS_CI "-O1 -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_CI "-O1 -g1 -DNDEBUG")

# ccache, when scripts/setup installed it, makes rebuilds of unchanged files (other build folders,
# a fresh configure) nearly free.
find_program(ORVALEN_CCACHE ccache)
if(ORVALEN_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ORVALEN_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ORVALEN_CCACHE}")
endif()

function(orvalen_defaults target)
    # GCC pairs the operator new of Asio's coroutine frames (aligned_alloc underneath) with the
    # frame's sized operator delete once it inlines both, as at -O1, and reports a mismatch that is
    # not there (GCC bug 109224); the warning says nothing about our own allocations that ASan
    # would not.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-mismatched-new-delete)
    target_compile_definitions(${target} PRIVATE ASIO_NO_DEPRECATED)
endfunction()

execute_process(COMMAND git rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE ORVALEN_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE commit_result)
if(NOT commit_result EQUAL 0 OR ORVALEN_COMMIT STREQUAL "")
    set(ORVALEN_COMMIT "unknown")
endif()
