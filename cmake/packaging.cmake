# What `cmake --install` puts where, and the packages CPack makes of it:
#   Linux    `cpack -G DEB`: kvrfilter_<version>_<arch>.deb (amd64 or arm64)
#   Windows  `cpack -G ZIP`: kvrfilter-<version>-win64.zip
# The version is PROJECT_VERSION: the package names take it from there, and
# the two texts that carry it as well, the man page's footer and the
# changelog's latest entry, are checked against it.
include(GNUInstallDirs)

# Modes do not follow the umask of whoever builds: the packages hold the same
# bytes for every builder, and Debian wants 0755 directories.
set(kvr_directory_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${kvr_directory_mode})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${kvr_directory_mode})

# The man page is installed as it stands in the sources, so that the page a
# reader of the sources opens (man -l kvrfilter.1) is the installed one. Its
# footer names the version: a release whose page still names another fails
# here. Like the changelog below, it is read again whenever it changes.
set(kvr_man_page ${PROJECT_SOURCE_DIR}/kvrfilter.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kvr_man_page})
file(STRINGS ${kvr_man_page} kvr_man_title REGEX "^\\.TH " LIMIT_COUNT 1)
string(REPLACE "." "\\." kvr_version_pattern ${PROJECT_VERSION})
if(NOT kvr_man_title MATCHES "\"kvrfilter ${kvr_version_pattern}\"")
  message(FATAL_ERROR "kvrfilter.1's footer is not \"kvrfilter ${PROJECT_VERSION}\": ${kvr_man_title}")
endif()

# The README the packages carry is the user's, for the installed program
# (packaging/README.md); the one at the root of the sources is for the
# sources, whose scripts and docs the packages do not hold. The sample
# drawing, which the manual and that README point at, goes with it.
set(kvr_package_readme ${PROJECT_SOURCE_DIR}/packaging/README.md)
set(kvr_sample ${PROJECT_SOURCE_DIR}/examples/sample.txt)

# kvr_gzip(<input> <output>): gzip -9n, which leaves the input's name and
# time stamp out of the header, so the result depends on the content alone.
function(kvr_gzip input output)
  execute_process(COMMAND gzip -9nc ${input} OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${input} failed")
  endif()
endfunction()

# The release presets check their tools here, so that a machine without
# them learns which packages to install before the build and the tests have
# run, not at the packaging step after them.
if(KVR_PACKAGE AND NOT WIN32)
  set(kvr_missing)
  foreach(tool_and_package IN ITEMS "file:file" "dpkg-shlibdeps:dpkg-dev" "dpkg-deb:dpkg" "gzip:gzip")
    string(REPLACE ":" ";" pair ${tool_and_package})
    list(GET pair 0 tool)
    list(GET pair 1 package)
    find_program(KVR_TOOL_${tool} ${tool})
    if(NOT KVR_TOOL_${tool})
      list(APPEND kvr_missing ${package})
    endif()
  endforeach()
  if(kvr_missing)
    list(REMOVE_DUPLICATES kvr_missing)
    list(JOIN kvr_missing " " kvr_missing)
    message(FATAL_ERROR "the Debian package needs tools that are missing; install these packages: ${kvr_missing}\n"
                        "  (scripts/install-deps ${kvr_missing}, or scripts/package, which installs them)")
  endif()
endif()

# kvr_copyright_file(<output>): the package's machine-readable copyright
# file, its holder and licence text taken from LICENSE, which is their only
# place: the lines after the copyright line, each indented by a blank, an
# empty line written as " .".
function(kvr_copyright_file output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE lines)
  set(kvr_copyright_holder)
  set(kvr_license_text)
  foreach(line IN LISTS lines)
    if(NOT kvr_copyright_holder)
      if(line MATCHES "^Copyright \\(c\\) (.*)$")
        set(kvr_copyright_holder ${CMAKE_MATCH_1})
      endif()
    elseif(line STREQUAL "")
      if(kvr_license_text)
        string(APPEND kvr_license_text "\n .")
      endif()
    else()
      if(kvr_license_text)
        string(APPEND kvr_license_text "\n")
      endif()
      string(APPEND kvr_license_text " ${line}")
    endif()
  endforeach()
  if(NOT kvr_copyright_holder)
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) ...\"")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${output} @ONLY)
endfunction()

if(WIN32)
  # The archive is flat but for the sample drawing: the program, the README,
  # the licence and the man page as HTML (mandoc), or as plain text where
  # only groff is at hand, which a Windows user can read without a man
  # command; examples/sample.txt.
  install(TARGETS kvrfilter RUNTIME DESTINATION .)
  install(FILES ${kvr_package_readme} DESTINATION . RENAME README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  install(FILES ${kvr_sample} DESTINATION examples)
  find_program(KVR_MANDOC mandoc)
  find_program(KVR_GROFF groff)
  if(KVR_MANDOC)
    set(kvr_man_rendered ${CMAKE_BINARY_DIR}/kvrfilter.html)
    set(kvr_render ${KVR_MANDOC} -T html)
  elseif(KVR_GROFF)
    set(kvr_man_rendered ${CMAKE_BINARY_DIR}/kvrfilter.txt)
    set(kvr_render ${KVR_GROFF} -man -T ascii -P -cbou)
  else()
    message(FATAL_ERROR "the Windows archive needs mandoc or groff to render the man page: install the package mandoc")
  endif()
  execute_process(COMMAND ${kvr_render} ${kvr_man_page} OUTPUT_FILE ${kvr_man_rendered} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${kvr_render} ${kvr_man_page} failed")
  endif()
  install(FILES ${kvr_man_rendered} DESTINATION .)
else()
  install(TARGETS kvrfilter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  kvr_gzip(${kvr_man_page} ${CMAKE_BINARY_DIR}/kvrfilter.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/kvrfilter.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The changelog's latest entry must be this version: a release that
  # forgot its entry fails here rather than in a package. Like the man page,
  # it is read again whenever it changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog kvr_latest LIMIT_COUNT 1)
  if(NOT kvr_latest MATCHES "^kvrfilter \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with \"${kvr_latest}\", not with version ${PROJECT_VERSION}")
  endif()
  kvr_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog.gz)
  kvr_copyright_file(${CMAKE_BINARY_DIR}/copyright)
  install(FILES ${kvr_package_readme} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
  install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${kvr_sample} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(CPACK_PACKAGE_NAME kvrfilter)
set(CPACK_PACKAGE_VENDOR "kvrfilter developers")
set(CPACK_PACKAGE_CONTACT "kvrfilter developers <kvrfilter@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drawing exchange file filter that turns small circles into points")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# CPack stamps every member of the archives with SOURCE_DATE_EPOCH when it
# is set, so that two packagings of one tree give the same bytes; the zip's
# local times are taken in UTC (package-config.cmake). The modes of the .deb's own members follow
# the umask, as in every Debian package build: package with umask 022.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-config.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kvrfilter-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # The dependencies come from the cross sysroot's packages (see
    # package-config.cmake).
    list(GET CMAKE_FIND_ROOT_PATH 0 CPACK_KVR_CROSS_SYSROOT)
    get_target_property(kvr_program_dir kvrfilter BINARY_DIR)
    set(CPACK_KVR_PROGRAM ${kvr_program_dir}/kvrfilter)
  endif()
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-strip.cmake)
  # A package without its Depends installs on systems it cannot run on:
  # packaging fails when the made package has none.
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake)
  set(CPACK_KVR_STRIP ${CMAKE_STRIP})
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kvrfilter is the filter a CAD program runs on the drawing it leaves as text
in kvr_temp.txt in the current directory. It reads every record, writes every
real number back in one fixed 23-character form, and turns each full circle
at or below a point threshold into a point at its centre. The output is the
same, byte for byte, on every machine.")
endif()

include(CPack)
