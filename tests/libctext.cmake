# glibc's own printf, sscanf and strtod tables for format_test, extracted at build time from
# Debian's glibc source tarball (package glibc-source, installed by scripts/setup.sh).
file(GLOB VMR_GLIBC_TARBALL /usr/src/glibc/glibc-*.tar.xz)
find_package(Python3 COMPONENTS Interpreter)
if(VMR_GLIBC_TARBALL AND Python3_FOUND AND TARGET format_test)
  list(GET VMR_GLIBC_TARBALL 0 vmr_glibc_tarball)
  set(vmr_vectors ${CMAKE_CURRENT_BINARY_DIR}/glibc_vectors)
  set(vmr_vector_files)
  foreach(name tfformat tiformat tllformat sscanf_str_double sscanf_val_double sscanf_str_long
               sscanf_fmt_long sscanf_val_long sscanf_int sscanf_double sscanf_double2 strtod)
    list(APPEND vmr_vector_files ${vmr_vectors}/glibc_${name}.inc)
  endforeach()
  add_custom_command(OUTPUT ${vmr_vector_files}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/extract_glibc_vectors.py ${vmr_glibc_tarball} ${vmr_vectors}
    DEPENDS ${vmr_glibc_tarball} ${CMAKE_CURRENT_SOURCE_DIR}/extract_glibc_vectors.py
    COMMENT "Extracting glibc's printf, sscanf and strtod tables")
  add_custom_target(glibc_vectors DEPENDS ${vmr_vector_files})
  add_dependencies(format_test glibc_vectors)
  target_include_directories(format_test PRIVATE ${vmr_vectors})
  target_compile_definitions(format_test PRIVATE VMR_GLIBC_VECTORS=1)
else()
  message(WARNING "glibc-source or python3 missing: format_test runs without glibc's tables")
endif()
