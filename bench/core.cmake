# The core benchmarks write their images with the tests' ELF writer, and time import calls made
# from a library compiled with the flags the installer gives a translated module.
if(TARGET core_bench)
  target_include_directories(core_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_library(core_bench_calls SHARED ${CMAKE_CURRENT_SOURCE_DIR}/calls/import_calls.c)
  target_include_directories(core_bench_calls PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include)
  target_compile_options(core_bench_calls PRIVATE ${VMR_MODULE_CFLAGS})
  set_target_properties(core_bench_calls PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(core_bench PRIVATE core_bench_calls)
endif()
