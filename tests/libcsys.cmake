# Translated guest programs for the file, time and process shims: a small Android-style AArch64
# library, translated and compiled into a module the way the installer does, plus the same
# portable programs as a static glibc program that qemu runs as the oracle.
if(TARGET vmr-translate AND TARGET libc_io_test)
  find_program(VMR_LIBCSYS_CLANG NAMES clang clang-14 REQUIRED)
  find_program(VMR_LIBCSYS_QEMU qemu-aarch64)
  set(vmr_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/libcsys/guest.c)
  set(vmr_out ${CMAKE_CURRENT_BINARY_DIR}/fixtures/libcsys)
  set(vmr_lib ${vmr_out}/libguest.so)
  set(vmr_cdir ${vmr_out}/guest_c)
  set(vmr_module ${vmr_out}/guest_module.so)
  set(vmr_oracle ${vmr_out}/guest_oracle)
  set(vmr_flags -O2 -ffreestanding -fno-math-errno -Wno-unused-command-line-argument)
  add_custom_command(OUTPUT ${vmr_lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vmr_out}
    COMMAND ${VMR_LIBCSYS_CLANG} --target=aarch64-linux-android21 -fPIC -shared -nostdlib -fuse-ld=lld
            ${vmr_flags} ${vmr_src} -o ${vmr_lib}
    DEPENDS ${vmr_src}
    COMMENT "Building the libc guest fixture" VERBATIM)
  add_custom_command(OUTPUT ${vmr_module}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${vmr_cdir}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vmr_cdir}
    COMMAND sh -c "\"$1\" \"$2\" \"$3\" > \"$3/translate.log\"" sh $<TARGET_FILE:vmr-translate> ${vmr_lib} ${vmr_cdir}
    COMMAND sh -c "cc=\"$1\"; dir=\"$2\"; out=\"$3\"; shift 3; \"$cc\" \"$@\" \"$dir\"/*.c -o \"$out\""
            sh ${CMAKE_C_COMPILER} ${vmr_cdir} ${vmr_module} -I${CMAKE_SOURCE_DIR}/runtime/include
            -O2 -fPIC -shared -fno-strict-aliasing -w
    DEPENDS ${vmr_lib} vmr-translate ${CMAKE_SOURCE_DIR}/runtime/include/vmr_abi.h
    COMMENT "Translating the libc guest fixture" VERBATIM)
  set(vmr_outputs ${vmr_module})
  if(VMR_LIBCSYS_QEMU)
    add_custom_command(OUTPUT ${vmr_oracle}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${vmr_out}
      COMMAND ${VMR_LIBCSYS_CLANG} --target=aarch64-linux-gnu --sysroot=/usr/aarch64-linux-gnu
              -B/usr/lib/gcc-cross/aarch64-linux-gnu/12 -L/usr/lib/gcc-cross/aarch64-linux-gnu/12 -fuse-ld=lld
              -static ${vmr_flags} -DLIBCSYS_ORACLE ${vmr_src} -o ${vmr_oracle} -lm
      DEPENDS ${vmr_src}
      COMMENT "Building the libc guest oracle" VERBATIM)
    list(APPEND vmr_outputs ${vmr_oracle})
    target_compile_definitions(libc_io_test PRIVATE LIBCSYS_GUEST_ORACLE="${vmr_oracle}"
                                                    LIBCSYS_QEMU="${VMR_LIBCSYS_QEMU}")
  endif()
  add_custom_target(libcsys_guest DEPENDS ${vmr_outputs})
  add_dependencies(libc_io_test libcsys_guest)
  target_compile_definitions(libc_io_test PRIVATE LIBCSYS_GUEST_LIB="${vmr_lib}" LIBCSYS_GUEST_MODULE="${vmr_module}"
                                                  LIBCSYS_GUEST_LOG="${vmr_cdir}/translate.log")
endif()
