# Read by cpack before each generator runs.

# A zip entry's time is a local time, so the archive would depend on the
# packager's time zone: UTC for every packager.
set(ENV{TZ} UTC0)

# A cross-built program links the libraries of the cross sysroot, whose
# Debian packages are the target's own under other names (libc6 as
# "libc6:arm64", libgcc-s1 as "libgcc-s1-arm64-cross"). dpkg-shlibdeps reads
# their shlibs and symbols files there; the names are then mapped back to the
# packages the target system has.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_KVR_CROSS_SYSROOT)
  set(work ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(TOUCH ${work}/debian/control)
  execute_process(COMMAND dpkg-shlibdeps -O -l${CPACK_KVR_CROSS_SYSROOT}/lib ${CPACK_KVR_PROGRAM}
                  WORKING_DIRECTORY ${work} OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR NOT found MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_KVR_PROGRAM} failed: ${errors}")
  endif()
  set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
  string(REGEX REPLACE "-${arch}-cross|:${arch}" "" depends "${CMAKE_MATCH_1}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
