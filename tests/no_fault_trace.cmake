# cmake -DPROGRAM=<built kvrfilter> -P no_fault_trace.cmake
#
# The shipped program carries no trace of the fault point, which only the
# builds made for tests link: none of its settings, log words or
# procedures among the program's strings and symbols. (Its record of test
# hooks, with the rows of the system calls, is the program's own: empty
# hooks, and the system's calls.)
file(STRINGS "${PROGRAM}" traces
     REGEX "KVR_FAULT|injected|FaultInjection|InjectedServiceCode|FaultServiceNames|CountCall|Counted[A-Z]|TraceCall|TraceExit|CallFaults|StartCountedCalls|OpenFlagsText|FaultAfterRename")
list(LENGTH traces count)
if(count GREATER 0)
  list(JOIN traces "\n  " shown)
  message(FATAL_ERROR "${count} traces of the fault point in ${PROGRAM}:\n  ${shown}")
endif()
message(STATUS "no trace of the fault point in ${PROGRAM}")
