# cmake -DPROGRAM=<built kvrfilter> -P no_fault_trace.cmake
#
# A build without the fault point carries no trace of it: none of its
# settings, log words or procedures among the program's strings and
# symbols, and no system-call table either, since there each call is the
# plain system call.
file(STRINGS "${PROGRAM}" traces
     REGEX "KVR_FAULT|injected|FaultInjection|FaultInjected|FaultService|CountCall|Counted[A-Z]|TraceCall|TraceExit|SystemFaults|SystemCallsInUse|DirectSystemCalls|OpenFlagsText")
list(LENGTH traces count)
if(count GREATER 0)
  list(JOIN traces "\n  " shown)
  message(FATAL_ERROR "${count} traces of the fault point in ${PROGRAM}:\n  ${shown}")
endif()
message(STATUS "no trace of the fault point in ${PROGRAM}")
