# The installer script and its table of known games, into the program folder beside the translator.
file(GLOB_RECURSE VMR_INSTALLER_TOOLS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/translator/tools
     ${CMAKE_SOURCE_DIR}/translator/tools/install_game.py ${CMAKE_SOURCE_DIR}/translator/tools/module_cflags.txt
     ${CMAKE_SOURCE_DIR}/translator/tools/games/*)
foreach(tool ${VMR_INSTALLER_TOOLS})
  configure_file(${CMAKE_SOURCE_DIR}/translator/tools/${tool} ${VMR_APP_DIR}/translator/tools/${tool} COPYONLY)
endforeach()
