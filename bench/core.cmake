# The core benchmarks write their images with the tests' ELF writer.
if(TARGET core_bench)
  target_include_directories(core_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endif()
