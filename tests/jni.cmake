# The JNI guest fixture: a small AArch64 library that calls JNI the way the game does, built for
# Android, translated and compiled into a module the way the installer does it.
if(TARGET jni_guest_test AND TARGET vmr-translate)
  find_program(VMR_JNI_CLANG NAMES clang clang-14 REQUIRED)
  set(VMR_JNI_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/fixtures/jni)
  set(VMR_JNI_IMAGE ${VMR_JNI_FIXTURES}/libjni_guest.so)
  set(VMR_JNI_MODULE ${VMR_JNI_FIXTURES}/libjni_guest_module.so)
  set(VMR_JNI_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/jni/guest.c)
  add_custom_command(OUTPUT ${VMR_JNI_IMAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_JNI_FIXTURES}
    COMMAND ${VMR_JNI_CLANG} --target=aarch64-linux-android21 -O2 -fPIC -shared -nostdlib -fuse-ld=lld
            -ffreestanding ${VMR_JNI_SOURCE} -o ${VMR_JNI_IMAGE}
    DEPENDS ${VMR_JNI_SOURCE}
    COMMENT "Building the AArch64 JNI guest fixture" VERBATIM)
  add_custom_command(OUTPUT ${VMR_JNI_MODULE}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${VMR_JNI_FIXTURES}/c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VMR_JNI_FIXTURES}/c
    COMMAND sh -c "\"$1\" \"$2\" \"$3\" > \"$3/translate.log\"" sh $<TARGET_FILE:vmr-translate>
            ${VMR_JNI_IMAGE} ${VMR_JNI_FIXTURES}/c
    COMMAND sh -c "cc=\"$1\"; dir=\"$2\"; out=\"$3\"; shift 3; \"$cc\" \"$@\" \"$dir\"/*.c -o \"$out\""
            sh ${CMAKE_C_COMPILER} ${VMR_JNI_FIXTURES}/c ${VMR_JNI_MODULE} -I${CMAKE_SOURCE_DIR}/runtime/include
            -O2 -fPIC -shared -fno-strict-aliasing -w
    DEPENDS ${VMR_JNI_IMAGE} vmr-translate ${CMAKE_SOURCE_DIR}/runtime/include/vmr_abi.h
    COMMENT "Translating and compiling the JNI guest fixture" VERBATIM)
  add_custom_target(jni_guest_fixture DEPENDS ${VMR_JNI_IMAGE} ${VMR_JNI_MODULE})
  add_dependencies(jni_guest_test jni_guest_fixture)
  target_compile_definitions(jni_guest_test PRIVATE JNI_GUEST_IMAGE="${VMR_JNI_IMAGE}"
                                                    JNI_GUEST_MODULE="${VMR_JNI_MODULE}")
endif()
