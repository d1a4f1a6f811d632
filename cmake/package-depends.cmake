# Run by CPack after it has made the packages: each Debian package must
# declare what it depends on. Without dpkg-shlibdeps (package dpkg-dev)
# CPack only notes that it is missing and makes a package with no Depends.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  execute_process(COMMAND dpkg-deb --field ${package} Depends
                  OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR depends STREQUAL "")
    file(REMOVE ${package})
    # Removed, so that CPack fails to move it into place and ends with an error.
    message(FATAL_ERROR "${package} declares no Depends (is dpkg-shlibdeps, package dpkg-dev, installed?); "
                        "no package is made")
  endif()
  message(STATUS "${package}: Depends: ${depends}")
endforeach()
