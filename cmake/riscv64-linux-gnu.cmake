# Cross build for 64-bit RISC-V Linux with Debian's cross compilers
# (g++-riscv64-linux-gnu); programs and tests run under qemu-user:
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
# GoogleTest must be built for the target too: pass its package folder as
# GTest_DIR (see .ci/run), since the build machine's libgtest is x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)

set(CMAKE_C_COMPILER riscv64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER riscv64-linux-gnu-g++)

# The target's libraries and headers only: never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/riscv64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Target programs run under qemu-user, which finds the target's dynamic
# loader and shared libraries under -L. CTest and gtest_discover_tests put
# this in front of every test program, and the tests' process helper in
# front of pm420 and pm420-reference.
find_program(PM420_QEMU_RISCV64 NAMES qemu-riscv64 qemu-riscv64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PM420_QEMU_RISCV64} -L /usr/riscv64-linux-gnu)
