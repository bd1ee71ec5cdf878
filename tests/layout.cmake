# The runtime's folder rule: includes name their folder, reach other folders only through their
# public headers and only downwards, and never form a loop.
add_test(NAME runtime_layout COMMAND python3 ${CMAKE_SOURCE_DIR}/scripts/check_layout.py
                                     ${CMAKE_SOURCE_DIR}/runtime/src)
