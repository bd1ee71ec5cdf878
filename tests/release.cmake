# The release archive (scripts/package.sh), checked as a player receives it: unpacked, every
# program and bundled library resolves its libraries inside the archive or from the base system;
# applied with --apply-update over an older copy, it keeps the user's data. Registered when the
# archive exists at configure time or VMR_RELEASE_TESTS asks for it (then it must exist when the
# tests run). scripts/release_check.sh goes further, in a bare Debian root.
option(VMR_RELEASE_TESTS "Check the release archive (built by scripts/package.sh)" OFF)
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" VMR_RELEASE_PLATFORM)
set(VMR_RELEASE_ARCHIVE
    ${CMAKE_SOURCE_DIR}/build-release/VellumoorRecomp-${PROJECT_VERSION}-${VMR_RELEASE_PLATFORM}.zip
    CACHE FILEPATH "The release archive the release tests check")
if(VMR_RELEASE_TESTS OR EXISTS ${VMR_RELEASE_ARCHIVE})
  add_test(NAME release_archive_libraries
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/release/libs_check.sh ${VMR_RELEASE_ARCHIVE}
                   ${CMAKE_CURRENT_BINARY_DIR}/release-libs)
  add_test(NAME release_archive_update
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/release/update_check.sh ${VMR_RELEASE_ARCHIVE}
                   ${CMAKE_CURRENT_BINARY_DIR}/release-update)
  set_tests_properties(release_archive_libraries release_archive_update PROPERTIES TIMEOUT 600 LABELS release)
endif()
