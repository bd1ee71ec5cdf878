# The import table, generated from the list of import names into the build tree.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VMR_IMPORTS_GEN ${CMAKE_CURRENT_BINARY_DIR}/gen/imports_gen.cpp)
set(VMR_IMPORTS_HEADER ${CMAKE_CURRENT_BINARY_DIR}/gen/imports_gen.h)
add_custom_command(
  OUTPUT ${VMR_IMPORTS_GEN} ${VMR_IMPORTS_HEADER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gen
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/gen_imports.py
          ${CMAKE_CURRENT_SOURCE_DIR}/imports.txt ${VMR_IMPORTS_GEN} ${VMR_IMPORTS_HEADER}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/imports.txt ${CMAKE_SOURCE_DIR}/scripts/gen_imports.py
  COMMENT "Generating the import table"
  VERBATIM)
target_sources(vmr_runtime PRIVATE ${VMR_IMPORTS_GEN} ${VMR_IMPORTS_HEADER})
# Tests and benchmarks that call shims directly include "imports_gen.h".
target_include_directories(vmr_runtime INTERFACE ${CMAKE_CURRENT_BINARY_DIR}/gen)
