# Runs one end-to-end case; the parameters come from the file that tarnu_add_case wrote.
include(${CASE_PARAMETERS})

file(REMOVE_RECURSE ${CASE_WORK})
file(MAKE_DIRECTORY ${CASE_WORK})
file(GLOB entries RELATIVE ${CASE_SOURCE} ${CASE_SOURCE}/*)
foreach(entry ${entries})
  if(NOT entry STREQUAL "expected")
    file(COPY ${CASE_SOURCE}/${entry} DESTINATION ${CASE_WORK})
  endif()
endforeach()

# Standard input is no pipe: after an abort the launcher has been seen to report the end of a
# piped input as a hang-up (status 1) in place of the code.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env OMP_NUM_THREADS=2 OMP_WAIT_POLICY=passive ${CASE_MPIEXEC} ${CASE_NUMPROC_FLAG}
          ${CASE_RANKS} ${CASE_PROGRAM} ${CASE_CONTROL} ${CASE_ARGS}
  WORKING_DIRECTORY ${CASE_WORK}
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_FILE ${CASE_WORK}/run.log
  ERROR_FILE ${CASE_WORK}/run.err)
file(READ ${CASE_WORK}/run.log output)

if(NOT status STREQUAL CASE_EXIT_CODE)
  string(LENGTH "${output}" length)
  if(length GREATER 4000)
    math(EXPR start "${length} - 4000")
    string(SUBSTRING "${output}" ${start} -1 output)
  endif()
  message(FATAL_ERROR "exit status ${status}, expected ${CASE_EXIT_CODE}; output ends:\n${output}")
endif()

foreach(text ${CASE_OUTPUT})
  string(FIND "${output}" "${text}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the output lacks \"${text}\" (see ${CASE_WORK}/run.log)")
  endif()
endforeach()

set(pairs)
foreach(file ${CASE_FILES})
  foreach(path ${CASE_WORK}/${file} ${CASE_SOURCE}/expected/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "missing ${path}")
    endif()
  endforeach()
  list(APPEND pairs ${CASE_WORK}/${file} ${CASE_SOURCE}/expected/${file})
endforeach()
if(pairs)
  execute_process(COMMAND ${CASE_PYTHON} ${CASE_COMPARE} --rel ${CASE_REL} --abs ${CASE_ABS}
                          ${pairs}
                  RESULT_VARIABLE compared OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT compared EQUAL 0)
    message(FATAL_ERROR "results differ from expected/:\n${report}")
  endif()
endif()

# The case's own check against numbers the program did not write.
if(CASE_CHECK)
  list(GET CASE_CHECK 0 script)
  if(NOT EXISTS ${CASE_SOURCE}/${script})
    message(FATAL_ERROR "missing check ${CASE_SOURCE}/${script}")
  endif()
  set(arguments ${CASE_CHECK})
  list(REMOVE_AT arguments 0)
  # -B: the checks run from the source tree, which gets no compiled files.
  execute_process(COMMAND ${CASE_PYTHON} -B ${CASE_SOURCE}/${script} ${arguments}
                  WORKING_DIRECTORY ${CASE_WORK}
                  RESULT_VARIABLE checked OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT checked EQUAL 0)
    message(FATAL_ERROR "${script} ${arguments} failed:\n${report}")
  endif()
  message(STATUS "${script}: ${report}")
endif()
