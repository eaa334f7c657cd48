# What every cross build shares; each ARCH-linux-gnu.cmake beside this one
# sets PM420_CROSS to its ARCH (as Debian's cross compilers g++-ARCH-linux-gnu
# and qemu-user's qemu-ARCH name it) and includes this. Programs and tests
# run under qemu-user. GoogleTest must be built for the target too: pass its
# package folder as GTest_DIR (see .ci/run), since the build machine's
# libgtest is the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PM420_CROSS})

set(CMAKE_C_COMPILER ${PM420_CROSS}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${PM420_CROSS}-linux-gnu-g++)

# The target's libraries and headers only: never the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${PM420_CROSS}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user finds the target's dynamic loader and shared libraries under
# -L. CTest and gtest_discover_tests put this in front of every test
# program, and the tests' process helper in front of pm420 and
# pm420-reference.
find_program(PM420_QEMU NAMES qemu-${PM420_CROSS} qemu-${PM420_CROSS}-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PM420_QEMU} -L /usr/${PM420_CROSS}-linux-gnu)
