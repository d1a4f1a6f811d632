# Run by CPack on the staged files, after it has stripped them and before it
# archives them: the compiler's identification in the .comment section is of
# no use in an installed program either.
file(GLOB_RECURSE kvr_programs ${CPACK_TEMPORARY_DIRECTORY}/*/bin/*)
foreach(program IN LISTS kvr_programs)
  execute_process(COMMAND ${CPACK_KVR_STRIP} --remove-section=.comment ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CPACK_KVR_STRIP} --remove-section=.comment ${program} failed")
  endif()
endforeach()
