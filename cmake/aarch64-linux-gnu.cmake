# Cross build for 64-bit Arm Linux hosts with clang and Debian's multiarch arm64 libraries
# (dpkg --add-architecture arm64; the :arm64 development packages). scripts/arm64.sh sets the
# machine up and runs the build; the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VMR_CROSS_TRIPLE aarch64-linux-gnu)

find_program(VMR_CROSS_CLANG NAMES clang clang-14 REQUIRED)
find_program(VMR_CROSS_CLANGXX NAMES clang++ clang++-14 REQUIRED)
set(CMAKE_C_COMPILER ${VMR_CROSS_CLANG})
set(CMAKE_CXX_COMPILER ${VMR_CROSS_CLANGXX})
set(CMAKE_ASM_COMPILER ${VMR_CROSS_CLANG})
set(CMAKE_C_COMPILER_TARGET ${VMR_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VMR_CROSS_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${VMR_CROSS_TRIPLE})
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)

# Multiarch: the arm64 libraries live beside the host's, under /usr/lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${VMR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VMR_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")

find_program(VMR_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VMR_QEMU})
