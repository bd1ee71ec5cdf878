# The installer script and its table of known games, into the program folder beside the translator.
file(GLOB_RECURSE VMR_INSTALLER_TOOLS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/translator/tools
     ${CMAKE_SOURCE_DIR}/translator/tools/install_game.py ${CMAKE_SOURCE_DIR}/translator/tools/module_cflags.txt
     ${CMAKE_SOURCE_DIR}/translator/tools/games/*)
foreach(tool ${VMR_INSTALLER_TOOLS})
  configure_file(${CMAKE_SOURCE_DIR}/translator/tools/${tool} ${VMR_APP_DIR}/translator/tools/${tool} COPYONLY)
endforeach()

# A cross build's tests run on the build machine under emulation, where the system's `cc` makes
# code for the build machine: the installer is pointed (VMR_TOOLCHAIN, set by scripts/arm64.sh) at
# this toolchain, the build machine's clang aimed at the target machine.
if(CMAKE_CROSSCOMPILING AND CMAKE_C_COMPILER_TARGET)
  set(VMR_CROSS_TOOLCHAIN ${CMAKE_BINARY_DIR}/cross-toolchain CACHE INTERNAL "")
  file(CONFIGURE OUTPUT ${VMR_CROSS_TOOLCHAIN}/bin/clang @ONLY CONTENT
"#!/bin/sh
exec '${CMAKE_C_COMPILER}' --target=${CMAKE_C_COMPILER_TARGET} -fuse-ld=lld \"$@\"
")
  file(CHMOD ${VMR_CROSS_TOOLCHAIN}/bin/clang PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
