# Cross build for 64-bit RISC-V Linux with Debian's cross compilers
# (g++-riscv64-linux-gnu); programs and tests run under qemu-user:
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(PM420_CROSS riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
