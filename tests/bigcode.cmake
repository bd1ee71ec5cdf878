# A large real C program through the whole pipeline: the Lua 5.4 interpreter from Debian's source
# package (scripts/setup.sh puts it into the cache folder), built with a driver that runs a Lua
# workload, once as a static AArch64 program under qemu and once as an Android-style library
# through translator and runtime, at every optimisation level. Lua rather than SQLite: its
# sources are a tenth of the size (the build stays short), it is just as real, and its virtual
# machine dispatches with computed goto, the hardest case for the jump analysis.
include(${CMAKE_CURRENT_LIST_DIR}/guest_differential.cmake)

if(DEFINED ENV{VMR_CACHE})
  set(vmr_cache $ENV{VMR_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(vmr_cache $ENV{XDG_CACHE_HOME}/vellumoor-recomp)
else()
  set(vmr_cache $ENV{HOME}/.cache/vellumoor-recomp)
endif()
set(VMR_LUA_SRC ${vmr_cache}/lua5.4/src CACHE PATH "Lua 5.4 sources (Debian's lua5.4 source package, from setup.sh)")
set(VMR_BIGCODE_CONFIGS O0 O2 O3 CACHE STRING "Optimisation levels the large code bases are built at")

set(VMR_BIGCODE_SRC ${CMAKE_CURRENT_SOURCE_DIR}/bigcode)
set(VMR_BIGCODE_OUT ${CMAKE_CURRENT_BINARY_DIR}/bigcode)
string(REPLACE ";" " " configs "${VMR_BIGCODE_CONFIGS}")
target_compile_definitions(bigcode_test PRIVATE VMR_BIGCODE_OUT="${VMR_BIGCODE_OUT}"
  VMR_QEMU_AARCH64="${VMR_QEMU_AARCH64}" VMR_BIGCODE_CONFIGS="${configs}")
if(EXISTS ${VMR_LUA_SRC}/lvm.c)
  # The core, the auxiliary library and the libraries that need no operating system.
  set(lua_sources)
  foreach(f lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate lstring ltable
          ltm lundump lvm lzio lauxlib lbaselib lcorolib lmathlib lstrlib ltablib lutf8lib)
    list(APPEND lua_sources ${VMR_LUA_SRC}/${f}.c)
  endforeach()
  # Debian's luaconf.h includes a header its build generates (library paths only).
  file(WRITE ${VMR_BIGCODE_OUT}/include/lua5.4-deb-multiarch.h "#define DEB_HOST_MULTIARCH \"aarch64-linux-gnu\"\n")
  set(VMR_BIGCODE_OUTPUTS)
  vmr_guest_differential(NAME lua OUT ${VMR_BIGCODE_OUT} CONFIGS ${VMR_BIGCODE_CONFIGS}
    SOURCES ${lua_sources} ${VMR_BIGCODE_SRC}/lua_driver.c ORACLE_SOURCES ${VMR_BIGCODE_SRC}/lua_oracle_main.c
    FLAGS -fno-math-errno -funwind-tables -w -include ${VMR_BIGCODE_SRC}/lua_compat.h -I${VMR_LUA_SRC}
          -I${VMR_BIGCODE_OUT}/include
    LIBRARY_FLAGS -isystem /usr/aarch64-linux-gnu/include ORACLE_FLAGS -lm
    DEPENDS ${VMR_BIGCODE_SRC}/lua_compat.h OUTPUTS VMR_BIGCODE_OUTPUTS)
  add_custom_target(bigcode_guests DEPENDS ${VMR_BIGCODE_OUTPUTS})
  add_dependencies(bigcode_test bigcode_guests)
else()
  message(WARNING "No Lua sources in ${VMR_LUA_SRC}: run scripts/setup.sh; bigcode_test will fail")
  target_compile_definitions(bigcode_test PRIVATE VMR_BIGCODE_MISSING="${VMR_LUA_SRC}")
endif()
vmr_test_labels(bigcode_test arch)
