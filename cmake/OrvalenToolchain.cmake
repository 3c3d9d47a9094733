# Compiler settings for our own code. Warnings are errors in our targets only (orvalen_defaults);
# the sanitizer flags apply to everything we compile so that instrumented and plain code never mix.
if(ORVALEN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # clang's UBSan adds a check GCC has not (a call through a pointer of another function type),
    # whose data before each function clang 14 cannot assemble in a coroutine ("Cannot represent a
    # difference across sections"); without it clang's checks are GCC's and more.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options(-fno-sanitize=function)
    endif()
elseif(ORVALEN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # Asio uses atomic_thread_fence, which TSan cannot model; GCC warns about every use.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-tsan)
    endif()
elseif(NOT ORVALEN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORVALEN_SANITIZE must be empty, address or thread, not '${ORVALEN_SANITIZE}'")
endif()

# "CI": the build type scripts/test builds the suites with, for a developer and for .ci/run alike,
# which may compile everything from scratch on two cores. -Og -g1 takes about 0.6 of -O1's compile
# time (a third of RelWithDebInfo's) and still runs the optimiser's flow analysis, so its warnings
# (-Wmaybe-uninitialized and kin) stop the build; -g1 keeps file and line in backtraces.
# Plain variables: project() has already put empty cache entries for an unknown build type.
set(CMAKE_C_FLAGS_CI "-Og -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_CI "-Og -g1 -DNDEBUG")

# Objects name the checkout's files relative to its root (in __FILE__ and the debug information), so
# an object is the same in every checkout and one from the cache never names another checkout's path.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

# ccache, when scripts/setup installed it, makes rebuilds of unchanged files (other build folders
# and checkouts, a fresh configure) nearly free; scripts/build sets it up.
find_program(ORVALEN_CCACHE ccache)
if(ORVALEN_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${ORVALEN_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${ORVALEN_CCACHE}")
endif()

# mold links a test suite in a quarter of GNU ld's time (0.6 s against 2.4 s for the recorder's
# suite on two cores), and a build links about seventy programs.
find_program(ORVALEN_MOLD mold)
if(ORVALEN_MOLD)
    add_link_options(-fuse-ld=mold)
endif()

# Unity builds (orvalen_unity_batches in OrvalenModules.cmake): each library and test suite
# compiles as one translation unit, so the heavy headers (Asio, the standard library, GoogleTest,
# Qt) are parsed and their templates instantiated once a target instead of once a file. That is
# about 2.7 times less compile work than one unit a file in batches of 8, and twice less again as
# whole targets (measured on the recorder's core library under AddressSanitizer). The tests and the
# programs users run are built in the same units. For a quick edit loop, build into a folder of its
# own with -DORVALEN_UNITY_BATCH_SIZE=8, or without unity builds.
option(ORVALEN_UNITY_BUILD "Compile each library's and test suite's sources in unity batches" ON)
set(ORVALEN_UNITY_BATCH_SIZE 0 CACHE STRING "Source files in one unity batch (0: a whole target in one)")
# moc reads only our own headers, so a target's moc step need not wait for the libraries it links
# to be built: without this, no test suite starts compiling before every library is done.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

function(orvalen_defaults target)
    # GCC pairs the operator new of Asio's coroutine frames (aligned_alloc underneath) with the
    # frame's sized operator delete once it inlines both, as at -O1, and reports a mismatch that is
    # not there (GCC bug 109224); the warning says nothing about our own allocations that ASan
    # would not.
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-mismatched-new-delete)
    # In a unity batch every source but the first is an included file, and GCC then reports each
    # use of a file-local type in a coroutine frame or template as if a header leaked it.
    if(ORVALEN_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # Qt's keyword macros (signals, slots, emit) would rewrite plain C++ names such as Asio's
    # cancellation_signal::emit() in any file that meets a Qt header first: a unity batch mixes
    # both. Our Qt code says Q_SIGNALS, Q_SLOTS and Q_EMIT.
    target_compile_definitions(${target} PRIVATE ASIO_NO_DEPRECATED QT_NO_KEYWORDS)
endfunction()

execute_process(COMMAND git rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE ORVALEN_COMMIT
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE commit_result)
if(NOT commit_result EQUAL 0 OR ORVALEN_COMMIT STREQUAL "")
    set(ORVALEN_COMMIT "unknown")
endif()
# The build number counts the commits up to the one built, so it grows with every release.
execute_process(COMMAND git rev-list --count HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE ORVALEN_BUILD_NUMBER
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE build_number_result)
if(NOT build_number_result EQUAL 0)
    set(ORVALEN_BUILD_NUMBER "")
endif()
