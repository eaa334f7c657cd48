# Cross build for big-endian IBM Z Linux (s390x) with Debian's cross compilers
# (g++-s390x-linux-gnu); programs and tests run under qemu-user:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# GoogleTest must be built for the target too: pass its package folder as
# GTest_DIR (see .ci/run), since the build machine's libgtest is x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

# The target's libraries and headers only: never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs run under qemu-user, which finds the target's dynamic
# loader and shared libraries under -L. CTest and gtest_discover_tests put
# this in front of every test program, and the tests' process helper in
# front of pm420 and pm420-reference.
find_program(PM420_QEMU_S390X NAMES qemu-s390x qemu-s390x-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PM420_QEMU_S390X} -L /usr/s390x-linux-gnu)
