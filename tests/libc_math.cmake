# The math shims' oracle: the argument rows of fixtures/math/math_cases.h run through AArch64's libm
# by a static AArch64 program under qemu; libc_core_sys_test compares every shim with its output.
find_program(VMR_MATH_QEMU qemu-aarch64)
if(TARGET libc_core_sys_test AND VMR_MATH_QEMU)
  set(vmr_math_dir ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/math)
  set(vmr_math_out ${CMAKE_CURRENT_BINARY_DIR}/fixtures/math)
  vmr_oracle_program(OUTPUT ${vmr_math_out}/math_oracle SOURCES ${vmr_math_dir}/math_oracle.c
                     FLAGS -O0 -fno-builtin LIBS -lm DEPENDS ${vmr_math_dir}/math_cases.h
                     COMMENT "Building the AArch64 math oracle")
  add_custom_command(OUTPUT ${vmr_math_out}/math_oracle.txt
    COMMAND sh -c "\"$1\" \"$2\" > \"$3\"" sh ${VMR_MATH_QEMU} ${vmr_math_out}/math_oracle
            ${vmr_math_out}/math_oracle.txt
    DEPENDS ${vmr_math_out}/math_oracle
    COMMENT "Running the AArch64 math oracle under qemu" VERBATIM)
  add_custom_target(math_oracle DEPENDS ${vmr_math_out}/math_oracle.txt)
  add_dependencies(libc_core_sys_test math_oracle)
  target_compile_definitions(libc_core_sys_test PRIVATE MATH_ORACLE="${vmr_math_out}/math_oracle.txt")
endif()
vmr_test_labels(libc_core_sys_test arch)
