# One command line of the program: its exit status and texts its output must hold, run in an empty
# directory WORK. ARGUMENTS and EXPECT are lists joined by "|"; ABSENT names a file the run must
# not leave.
string(REPLACE "|" ";" ARGUMENTS "${ARGUMENTS}")
string(REPLACE "|" ";" EXPECT "${EXPECT}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} ${ARGUMENTS} WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT status STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}")
endif()
foreach(text IN LISTS EXPECT)
  string(FIND "${output}" "${text}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "no \"${text}\" in the output")
  endif()
endforeach()
if(ABSENT AND EXISTS ${WORK}/${ABSENT})
  message(FATAL_ERROR "the run left ${ABSENT}")
endif()
