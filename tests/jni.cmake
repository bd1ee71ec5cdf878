# The JNI guest fixture: a small AArch64 library that calls JNI the way the game does, built for
# Android, translated and compiled into a module the way the installer does it.
if(TARGET jni_guest_test AND TARGET vmr-translate)
  set(VMR_JNI_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/fixtures/jni)
  set(VMR_JNI_IMAGE ${VMR_JNI_FIXTURES}/libjni_guest.so)
  set(VMR_JNI_MODULE ${VMR_JNI_FIXTURES}/libjni_guest_module.so)
  vmr_guest_library(OUTPUT ${VMR_JNI_IMAGE} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/jni/guest.c
                    FLAGS -O2 -ffreestanding COMMENT "Building the AArch64 JNI guest fixture")
  vmr_translated_module(LIBRARY ${VMR_JNI_IMAGE} C_DIR ${VMR_JNI_FIXTURES}/c OUTPUT ${VMR_JNI_MODULE}
                        COMMENT "Translating and compiling the JNI guest fixture")
  add_custom_target(jni_guest_fixture DEPENDS ${VMR_JNI_IMAGE} ${VMR_JNI_MODULE})
  add_dependencies(jni_guest_test jni_guest_fixture)
  target_compile_definitions(jni_guest_test PRIVATE JNI_GUEST_IMAGE="${VMR_JNI_IMAGE}"
                                                    JNI_GUEST_MODULE="${VMR_JNI_MODULE}")
endif()
vmr_test_labels(jni_guest_test arch)
vmr_test_labels(jni_test arch)
