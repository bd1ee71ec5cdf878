# Fixtures of the core tests: a small AArch64 game library built by clang for Android, and a
# hand-written translated module built for the host.
set(VMR_CORE_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/fixtures/core)
set(VMR_CORE_IMAGE ${VMR_CORE_FIXTURES}/libcore_image.so)
vmr_guest_library(OUTPUT ${VMR_CORE_IMAGE} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/core/image.c FLAGS -O2
                  COMMENT "Building the AArch64 core fixture image")
# A library with functions only its static symbol table names, and a stripped copy without it.
set(VMR_CORE_SYMTAB ${VMR_CORE_FIXTURES}/libcore_symtab.so)
set(VMR_CORE_STRIPPED ${VMR_CORE_FIXTURES}/libcore_symtab_stripped.so)
find_program(VMR_LLVM_STRIP NAMES llvm-strip llvm-strip-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
vmr_guest_library(OUTPUT ${VMR_CORE_SYMTAB} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/core/symtab.c FLAGS -O2
                  COMMENT "Building the AArch64 static symbol fixture")
add_custom_command(OUTPUT ${VMR_CORE_STRIPPED}
  COMMAND ${VMR_LLVM_STRIP} --strip-all ${VMR_CORE_SYMTAB} -o ${VMR_CORE_STRIPPED}
  DEPENDS ${VMR_CORE_SYMTAB} COMMENT "Stripping the static symbol fixture" VERBATIM)
add_custom_target(core_fixture_image DEPENDS ${VMR_CORE_IMAGE} ${VMR_CORE_SYMTAB} ${VMR_CORE_STRIPPED})

add_library(core_fixture_module SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/core/module.c)
target_include_directories(core_fixture_module PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include)
set_target_properties(core_fixture_module PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${VMR_CORE_FIXTURES})
if(APPLE)
  target_link_options(core_fixture_module PRIVATE -undefined dynamic_lookup)
endif()

if(TARGET core_test)
  add_dependencies(core_test core_fixture_image core_fixture_module)
  target_compile_definitions(core_test PRIVATE CORE_FIXTURE_IMAGE="${VMR_CORE_IMAGE}"
                                               CORE_FIXTURE_SYMTAB="${VMR_CORE_SYMTAB}"
                                               CORE_FIXTURE_STRIPPED="${VMR_CORE_STRIPPED}"
                                               CORE_FIXTURE_MODULE="$<TARGET_FILE:core_fixture_module>")
endif()

# The runtime's per-platform code (the crash handler's host pc, errno numbers, the loader's paths)
# must at least compile for 64-bit Arm Linux, which this machine does not run natively.
if(EXISTS /usr/aarch64-linux-gnu/include/c++/12)
  set(VMR_ARM64_CHECK_FLAGS --target=aarch64-linux-gnu --sysroot=/usr/aarch64-linux-gnu
      -isystem /usr/aarch64-linux-gnu/include/c++/12 -isystem /usr/aarch64-linux-gnu/include/c++/12/aarch64-linux-gnu
      -std=c++20 -fno-exceptions -fno-rtti -fsyntax-only -Werror -iquote ${CMAKE_SOURCE_DIR}/runtime/src
      -I${CMAKE_SOURCE_DIR}/runtime/include -I${CMAKE_BINARY_DIR}/runtime)
  foreach(dir ${SDL3_INCLUDE_DIRS})
    list(APPEND VMR_ARM64_CHECK_FLAGS -I${dir})
  endforeach()
  foreach(file core/core_calls core/core_traps launcher/launcher_install os/os os/os_platform)
    get_filename_component(name ${file} NAME)
    add_test(NAME runtime_compiles_for_arm64_linux_${name}
             COMMAND ${VMR_GUEST_CLANG}++ ${VMR_ARM64_CHECK_FLAGS} ${CMAKE_SOURCE_DIR}/runtime/src/${file}.cpp)
  endforeach()
endif()
vmr_test_labels(core_test arch)
