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

# Equal speeds spare the start its speed measurement, unless the case keeps the measured division.
if(NOT CASE_MEASURED_SPEEDS AND NOT EXISTS ${CASE_WORK}/MpiSpeedFactor.dat)
  file(WRITE ${CASE_WORK}/MpiSpeedFactor.dat "1\n")
endif()

# Standard input is no pipe: after an abort the launcher has been seen to report the end of a
# piped input as a hang-up (status 1) in place of the code. Each instance writes to a file of its
# own (run.<instance>.log and .err, instances counted from 0; the launcher's own lines stay in
# run.log): a text checked below must stand whole in one instance's output, which a console shared
# by the instances does not promise (another instance's lines have been seen to cut one in two).
# Threads per instance as ctest gives them (tests/CMakeLists.txt shares the cores).
set(threads $ENV{OMP_NUM_THREADS})
if(NOT threads)
  set(threads 2)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env OMP_NUM_THREADS=${threads} OMP_WAIT_POLICY=passive
          ${CASE_MPIEXEC} ${CASE_NUMPROC_FLAG} ${CASE_RANKS} -outfile-pattern run.%r.log
          -errfile-pattern run.%r.err ${CASE_PROGRAM} ${CASE_CONTROL} ${CASE_ARGS}
  WORKING_DIRECTORY ${CASE_WORK}
  INPUT_FILE /dev/null
  RESULT_VARIABLE status
  OUTPUT_FILE ${CASE_WORK}/run.log
  ERROR_FILE ${CASE_WORK}/run.err)
set(logs ${CASE_WORK}/run.log)
math(EXPR last "${CASE_RANKS} - 1")
foreach(instance RANGE ${last})
  if(EXISTS ${CASE_WORK}/run.${instance}.log)
    list(APPEND logs ${CASE_WORK}/run.${instance}.log)
  endif()
endforeach()
# The first instance's output, after the launcher's, is what a failure shows.
file(READ ${CASE_WORK}/run.log output)
if(EXISTS ${CASE_WORK}/run.0.log)
  file(READ ${CASE_WORK}/run.0.log first)
  string(APPEND output "${first}")
endif()

if(NOT status STREQUAL CASE_EXIT_CODE)
  string(LENGTH "${output}" length)
  if(length GREATER 4000)
    math(EXPR start "${length} - 4000")
    string(SUBSTRING "${output}" ${start} -1 output)
  endif()
  message(FATAL_ERROR "exit status ${status}, expected ${CASE_EXIT_CODE}; output ends:\n${output}")
endif()

# A finished run ends the console's last line: the shell's prompt starts a line of its own.
if(status EQUAL 0 AND DEFINED first)
  string(LENGTH "${first}" length)
  if(length GREATER 0)
    math(EXPR at "${length} - 1")
    string(SUBSTRING "${first}" ${at} 1 ending)
    if(NOT ending STREQUAL "\n")
      message(FATAL_ERROR "the first instance's console ends without a line end")
    endif()
  endif()
endif()

foreach(text ${CASE_OUTPUT})
  set(found -1)
  foreach(log ${logs})
    file(READ ${log} content)
    string(FIND "${content}" "${text}" found)
    if(NOT found EQUAL -1)
      break()
    endif()
  endforeach()
  if(found EQUAL -1)
    message(FATAL_ERROR "no instance's output holds \"${text}\" (see ${CASE_WORK}/run.*.log)")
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
