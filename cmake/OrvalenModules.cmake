# Module folders become targets by convention:
#   orvalen_library(name ROOT <dir> FOLDERS <sub>... [QT] [EXCLUDE <sub>/<file>...] LINKS ...)
#       every <ROOT>/<sub>/*.cpp (a sub may be a glob) but the excluded files: a library is made of
#       folders, never of file names; <ROOT> is the public include root, so code includes
#       <Folder/File.h>.
#   orvalen_executable(name ROOT <dir> (FOLDERS <sub>... | FILES <sub>/<file>...) [QT] LINKS ...)
#   orvalen_test_suites(ROOT <dir> FOLDERS <sub>... LINKS ...)
#       one GoogleTest executable <Folder>Tests per <ROOT>/<sub>/Tests holding *.cpp, with the test
#       support's main() (testing/OrvalenTestSupport/TestMain.cpp); each file in
#       Tests/Helpers/*.cpp becomes a helper program of that name (tests start it as a child).
#       Test suites named *Slow get the CTest label "slow" besides the executable's name. A list
#       ORVALEN_TEST_SOURCES_<suite> (from ORVALEN_TEST_SELECTION) replaces the suite's sources.
#   orvalen_benchmarks(<dir> LINKS ...): one Google Benchmark program per <dir>/*.cpp.
# Libraries and test suites compile in unity batches (orvalen_unity_batches).

function(orvalen_expand_folders out root)
    set(folders)
    foreach(pattern IN LISTS ARGN)
        file(GLOB matches LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/${root}/${pattern}")
        foreach(match IN LISTS matches)
            get_filename_component(name "${match}" NAME)
            if(IS_DIRECTORY "${match}" AND NOT name STREQUAL "Tests")
                list(APPEND folders "${match}")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES folders)
    set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(orvalen_collect_sources out)
    set(sources)
    foreach(folder IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS "${folder}/*.cpp")
        list(APPEND sources ${found})
    endforeach()
    set(${out} ${sources} PARENT_SCOPE)
endfunction()

# AUTOMOC finds a header only by the base name of a source up to its first dot, which misses
# "Thing.dbus.adapter.h"; listing a Qt module's headers as sources lets moc see every Q_OBJECT.
function(orvalen_collect_headers out)
    set(headers)
    foreach(folder IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS "${folder}/*.h")
        list(APPEND headers ${found})
    endforeach()
    set(${out} ${headers} PARENT_SCOPE)
endfunction()

# Compiles the target's .cpp files in batches of ORVALEN_UNITY_BATCH_SIZE (0: the whole target in
# one), in the order of their paths: one generated file a batch (<build>/unity/<target>_<n>.cpp) includes its sources by their
# path in the checkout ("apps/..."), found through -iquote <checkout>. Those files read the same in
# every checkout, so a compiler cache that two checkouts share (scripts/build sets CCACHE_BASEDIR)
# serves both; CMake's own unity files name each source by its absolute path. The sources stay in
# the target, marked as not compiled, for moc and editors. A source with compile definitions of its
# own (set before its target is made) is compiled alone.
# In a batch, each file sees the file-local names of the files before it: give file-local helpers
# names that say what they do, so that two of them never meet under one name.
function(orvalen_unity_batches target)
    if(NOT ORVALEN_UNITY_BUILD)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    set(batched)
    foreach(source IN LISTS sources)
        get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
        if(source MATCHES "\\.cpp$" AND NOT definitions)
            list(APPEND batched "${source}")
        endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
        return()
    endif()
    list(SORT batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    set(size ${ORVALEN_UNITY_BATCH_SIZE})
    if(size EQUAL 0)
        set(size ${count})
    endif()
    set(position 0)
    foreach(source IN LISTS batched)
        math(EXPR batch "${position} / ${size}")
        file(RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${source}")
        string(APPEND batch_${batch} "#include \"${relative}\"\n")
        math(EXPR position "${position} + 1")
    endforeach()
    math(EXPR last "(${count} - 1) / ${size}")
    foreach(batch RANGE ${last})
        set(batchFile "${CMAKE_BINARY_DIR}/unity/${target}_${batch}.cpp")
        file(CONFIGURE OUTPUT "${batchFile}" CONTENT "${batch_${batch}}" @ONLY)  # rewritten only when changed
        target_sources(${target} PRIVATE "${batchFile}")
    endforeach()
    target_compile_options(${target} PRIVATE -iquote "${CMAKE_SOURCE_DIR}")
endfunction()

function(orvalen_library name)
    cmake_parse_arguments(arg "QT" "ROOT" "FOLDERS;EXCLUDE;LINKS" ${ARGN})
    orvalen_expand_folders(folders "${arg_ROOT}" ${arg_FOLDERS})
    orvalen_collect_sources(sources ${folders})
    foreach(excluded IN LISTS arg_EXCLUDE)
        list(REMOVE_ITEM sources "${CMAKE_SOURCE_DIR}/${arg_ROOT}/${excluded}")
    endforeach()
    if(sources AND arg_QT)
        orvalen_collect_headers(headers ${folders})
        list(APPEND sources ${headers})
    endif()
    if(sources)
        add_library(${name} STATIC ${sources})
        orvalen_defaults(${name})
        orvalen_unity_batches(${name})
        target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/${arg_ROOT}")
        target_link_libraries(${name} PUBLIC ${arg_LINKS})
        set_target_properties(${name} PROPERTIES AUTOMOC ${arg_QT})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/${arg_ROOT}")
        target_link_libraries(${name} INTERFACE ${arg_LINKS})
    endif()
endfunction()

function(orvalen_executable name)
    cmake_parse_arguments(arg "QT" "ROOT" "FOLDERS;FILES;LINKS" ${ARGN})
    orvalen_expand_folders(folders "${arg_ROOT}" ${arg_FOLDERS})
    orvalen_collect_sources(sources ${folders})
    foreach(file IN LISTS arg_FILES)
        list(APPEND sources "${CMAKE_SOURCE_DIR}/${arg_ROOT}/${file}")
    endforeach()
    add_executable(${name} ${sources})
    orvalen_defaults(${name})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/${arg_ROOT}")
    target_link_libraries(${name} PRIVATE ${arg_LINKS})
    set_target_properties(${name} PROPERTIES AUTOMOC ${arg_QT})
endfunction()

# A suite's name comes from its module folder; the query tool's folders get a clearer prefix.
function(orvalen_suite_name out folder)
    get_filename_component(module "${folder}" NAME)
    if(folder MATCHES "/apps/cli/Sources/")
        set(module "OrvalenQuery${module}")
    elseif(module STREQUAL "gliner2-runtime")
        set(module "Gliner2Runtime")
    endif()
    set(${out} "${module}Tests" PARENT_SCOPE)
endfunction()

# Whether any of the files names `text`: a suite needs a helper program built with it only when one
# of its sources starts that helper, which matters when a build compiles only part of a suite.
function(orvalen_sources_mention out text)
    foreach(source IN LISTS ARGN)
        file(READ "${source}" contents)
        string(FIND "${contents}" "${text}" position)
        if(NOT position EQUAL -1)
            set(${out} TRUE PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} FALSE PARENT_SCOPE)
endfunction()

# A test suite whose name ends in "Slow" (BridgeProcessSlow.TheBridgeDies...) starts something heavy:
# an X server, the real bridge script, a process killed in a loop. Its tests get the label "slow"
# besides the executable's, so `ctest -LE slow` is the quick loop and no list needs keeping. The
# labels are set when CTest reads the discovered tests, by a script included after them.
function(orvalen_label_slow_tests suite)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${suite}_slow_labels.cmake")
    configure_file("${CMAKE_SOURCE_DIR}/cmake/templates/SlowTestLabels.cmake.in" "${script}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

function(orvalen_test_suites)
    cmake_parse_arguments(arg "" "ROOT" "FOLDERS;LINKS" ${ARGN})
    orvalen_expand_folders(folders "${arg_ROOT}" ${arg_FOLDERS})
    foreach(folder IN LISTS folders)
        file(GLOB tests CONFIGURE_DEPENDS "${folder}/Tests/*.cpp")
        if(NOT tests)
            continue()
        endif()
        orvalen_suite_name(suite "${folder}")
        if(DEFINED ORVALEN_TEST_SOURCES_${suite})
            set(tests ${ORVALEN_TEST_SOURCES_${suite}})  # narrowed by ORVALEN_TEST_SELECTION
        endif()
        add_executable(${suite} ${tests})
        orvalen_defaults(${suite})
        orvalen_unity_batches(${suite})
        target_include_directories(${suite} PRIVATE "${folder}/Tests" "${CMAKE_SOURCE_DIR}/${arg_ROOT}")
        target_link_libraries(${suite} PRIVATE ${arg_LINKS} orvalen_test_main GTest::gmock GTest::gtest)
        set_target_properties(${suite} PROPERTIES AUTOMOC ON)
        add_dependencies(${suite} orvalen_resources)
        file(GLOB helpers CONFIGURE_DEPENDS "${folder}/Tests/Helpers/*.cpp")
        foreach(helper IN LISTS helpers)
            get_filename_component(helper_name "${helper}" NAME_WE)
            add_executable(${helper_name} "${helper}")
            orvalen_defaults(${helper_name})
            target_include_directories(${helper_name} PRIVATE "${folder}/Tests" "${CMAKE_SOURCE_DIR}/${arg_ROOT}")
            target_link_libraries(${helper_name} PRIVATE ${arg_LINKS})
            orvalen_sources_mention(started "${helper_name}" ${tests})
            if(started)
                add_dependencies(${suite} ${helper_name})
            endif()
        endforeach()
        gtest_discover_tests(${suite}
            WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
            DISCOVERY_TIMEOUT 120
            TEST_LIST ${suite}_TESTS
            PROPERTIES LABELS "${suite}")
        orvalen_label_slow_tests(${suite})
    endforeach()
endfunction()

function(orvalen_benchmarks dir)
    cmake_parse_arguments(arg "" "" "LINKS" ${ARGN})
    file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
    foreach(bench IN LISTS benches)
        get_filename_component(bench_name "${bench}" NAME_WE)
        add_executable(${bench_name} "${bench}")
        orvalen_defaults(${bench_name})
        target_include_directories(${bench_name} PRIVATE "${CMAKE_SOURCE_DIR}/${dir}" "${CMAKE_SOURCE_DIR}/testing")
        target_link_libraries(${bench_name} PRIVATE ${arg_LINKS} orvalen_test_support benchmark::benchmark)
        set_target_properties(${bench_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin/bench")
    endforeach()
endfunction()
