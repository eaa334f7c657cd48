# Cross build for big-endian IBM Z Linux (s390x) with Debian's cross compilers
# (g++-s390x-linux-gnu); programs and tests run under qemu-user:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(PM420_CROSS s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
