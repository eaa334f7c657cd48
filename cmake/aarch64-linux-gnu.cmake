# Cross build for 64-bit Arm Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu); programs and tests run under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(PM420_CROSS aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
