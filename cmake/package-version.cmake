# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE), so the version names the commit checked out
# then, whenever CMake last configured: <release>+git<commit time, UTC>.<short hash>. The time
# comes first because dpkg orders versions by it: a package built from a later commit is newer,
# and apt-get installs it over the one before. A version given to cpack
# (-D CPACK_PACKAGE_VERSION=...) stays as given, and so does the release outside a git checkout.
if(CPACK_PACKAGE_VERSION STREQUAL CPACK_BRINDLE_RELEASE)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
      git -C "${CPACK_BRINDLE_SOURCE_DIR}" log -1 --format=%cd.%h --date=format-local:%Y%m%d%H%M%S
    OUTPUT_VARIABLE brindle_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
    RESULT_VARIABLE brindle_git_failed)
  if(NOT brindle_git_failed AND brindle_commit MATCHES "^[0-9]+\\.[0-9a-f]+$")
    set(CPACK_PACKAGE_VERSION "${CPACK_BRINDLE_RELEASE}+git${brindle_commit}")
  endif()
endif()
