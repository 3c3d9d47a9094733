# Every dependency is installed by scripts/setup: Debian packages, and the mlx wheel in .deps/.
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus Test)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(uuid REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(turbojpeg REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(xcb REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-randr xcb-screensaver)
pkg_check_modules(pipewire REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(wayland REQUIRED IMPORTED_TARGET wayland-client)
# One package for the parser and its GitHub extensions: its link line names both libraries.
pkg_check_modules(cmark_gfm REQUIRED IMPORTED_TARGET libcmark-gfm)
# mlx is pinned once, in the bridge's package list: scripts/setup installs that version's wheel into
# .deps/, the build links it and credits it (OrvalenFoundation/BuildStamp.h). A .deps/ left with
# another version is refused here: scripts/setup installs the pinned one.
# Found from this file, not the project, since the fuzz targets are a project of their own.
set(mlx_pin_file "${CMAKE_CURRENT_LIST_DIR}/../scripts/bridge-python-requirements.txt")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${mlx_pin_file}")
file(STRINGS "${mlx_pin_file}" mlx_pin REGEX "^mlx==")
string(REGEX REPLACE "^mlx==([0-9.]+)$" "\\1" ORVALEN_MLX_VERSION "${mlx_pin}")
if(NOT ORVALEN_MLX_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${mlx_pin_file} pins no mlx version (a line mlx==<x.y.z>)")
endif()
find_package(MLX "${ORVALEN_MLX_VERSION}" EXACT CONFIG REQUIRED
    PATHS "${ORVALEN_DEPS_DIR}/python/mlx/share/cmake/MLX" NO_DEFAULT_PATH)
# The OpenBLAS that libmlx.so is re-linked to: the entity runtime keeps it single-threaded.
pkg_check_modules(openblas REQUIRED IMPORTED_TARGET openblas)

# Standalone Asio is header-only; C++20 coroutines need nothing more with GCC 12.
add_library(asio::asio INTERFACE IMPORTED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
target_include_directories(asio::asio INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(asio::asio INTERFACE ASIO_STANDALONE)
# Asio looks for clang's coroutines only in <experimental/coroutine>, which libstdc++ does not have;
# clang 14 compiles libstdc++'s <coroutine> in C++20 (the AddressSanitizer and fuzz builds use clang).
target_compile_definitions(asio::asio INTERFACE $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1
                                                  ASIO_HAS_STD_COROUTINE=1>)

if(ORVALEN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(ORVALEN_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
