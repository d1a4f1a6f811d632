# cmake -DPROGRAM=<built kvrfilter> -P no_test_trace.cmake
#
# The shipped program reads what its users are told and nothing more: no
# test setting (every one of them is named KVR_..., while the program's one
# environment entry is "87"), no forced block I/O path by name, and none of
# the procedures that fill the record of test hooks, which only the builds
# made for tests link (driver/test_main.cpp).
file(STRINGS "${PROGRAM}" traces
     REGEX "KVR_|sequential|stretches|alternating|ForceBlockPath|InstallFaultPoint|forced_paths|test_main")
list(LENGTH traces count)
if(count GREATER 0)
  list(JOIN traces "\n  " shown)
  message(FATAL_ERROR "${count} traces of the test hooks in ${PROGRAM}:\n  ${shown}")
endif()
message(STATUS "no trace of the test hooks in ${PROGRAM}")
