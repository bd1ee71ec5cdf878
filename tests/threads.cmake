# The thread shim tests once more with ThreadSanitizer over the runtime code they exercise: the
# shims, the guest-call core they call back through, the log and the os layer. SDL itself stays
# uninstrumented; its threads, mutexes and conditions sit on pthread calls that the sanitizer
# intercepts, so the ordering they give is still seen.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
check_cxx_source_compiles("int main() { return 0; }" VMR_HAVE_TSAN)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(VMR_HAVE_TSAN AND TARGET libc_thread_test)
  get_target_property(vmr_thread_tsan_sources vmr_runtime SOURCES)
  list(FILTER vmr_thread_tsan_sources INCLUDE REGEX "/(core_[a-z]+|os|os_platform|libc_thread|imports_gen)\\.cpp$")
  add_executable(libc_thread_tsan_test ${CMAKE_CURRENT_SOURCE_DIR}/libc_thread_test.cpp ${vmr_thread_tsan_sources})
  add_dependencies(libc_thread_tsan_test vmr_runtime)
  target_include_directories(libc_thread_tsan_test PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include ${CMAKE_BINARY_DIR}/runtime/gen)
  target_compile_options(libc_thread_tsan_test PRIVATE -iquote ${CMAKE_SOURCE_DIR}/runtime/src -fsanitize=thread -O1 -g)
  target_link_options(libc_thread_tsan_test PRIVATE -fsanitize=thread)
  target_link_libraries(libc_thread_tsan_test PRIVATE PkgConfig::SDL3 Threads::Threads ${CMAKE_DL_LIBS} m
                                                      GTest::gtest GTest::gtest_main)
  set_target_properties(libc_thread_tsan_test PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME libc_thread_tsan COMMAND libc_thread_tsan_test)
  set_tests_properties(libc_thread_tsan PROPERTIES TIMEOUT 600
                       ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 exitcode=66 second_deadlock_stack=1")
endif()
vmr_test_labels(libc_thread_test arch)
