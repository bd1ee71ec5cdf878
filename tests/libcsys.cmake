# Translated guest programs for the file, time and process shims: a small Android-style AArch64
# library, translated and compiled into a module the way the installer does, plus the same
# portable programs as a static glibc program that qemu runs as the oracle.
if(TARGET vmr-translate AND TARGET libc_io_test)
  find_program(VMR_LIBCSYS_QEMU qemu-aarch64)
  set(vmr_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/libcsys/guest.c)
  set(vmr_out ${CMAKE_CURRENT_BINARY_DIR}/fixtures/libcsys)
  set(vmr_lib ${vmr_out}/libguest.so)
  set(vmr_cdir ${vmr_out}/guest_c)
  set(vmr_module ${vmr_out}/guest_module.so)
  set(vmr_oracle ${vmr_out}/guest_oracle)
  set(vmr_flags -O2 -ffreestanding -fno-math-errno -Wno-unused-command-line-argument)
  vmr_guest_library(OUTPUT ${vmr_lib} SOURCES ${vmr_src} FLAGS ${vmr_flags} COMMENT "Building the libc guest fixture")
  vmr_translated_module(LIBRARY ${vmr_lib} C_DIR ${vmr_cdir} OUTPUT ${vmr_module}
                        COMMENT "Translating the libc guest fixture")
  set(vmr_outputs ${vmr_module})
  if(VMR_LIBCSYS_QEMU)
    vmr_oracle_program(OUTPUT ${vmr_oracle} SOURCES ${vmr_src} FLAGS ${vmr_flags} -DLIBCSYS_ORACLE LIBS -lm
                       COMMENT "Building the libc guest oracle")
    list(APPEND vmr_outputs ${vmr_oracle})
    target_compile_definitions(libc_io_test PRIVATE LIBCSYS_GUEST_ORACLE="${vmr_oracle}"
                                                    LIBCSYS_QEMU="${VMR_LIBCSYS_QEMU}")
  endif()
  add_custom_target(libcsys_guest DEPENDS ${vmr_outputs})
  add_dependencies(libc_io_test libcsys_guest)
  target_compile_definitions(libc_io_test PRIVATE LIBCSYS_GUEST_LIB="${vmr_lib}" LIBCSYS_GUEST_MODULE="${vmr_module}"
                                                  LIBCSYS_GUEST_LOG="${vmr_cdir}/translate.log")
endif()
vmr_test_labels(libc_io_test arch)
