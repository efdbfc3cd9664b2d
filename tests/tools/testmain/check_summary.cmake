# Runs the tests of instance_failures.cpp (PROGRAM) at 3 instances: the run fails, and the first
# instance's summary counts a test failed when it failed on any instance, also when the first
# instance fails another test itself.
# Each instance writes to a file of its own: on a console they share, another instance's lines
# arrive in the middle of the first instance's (seen under load: "[  FAILED  ] [instance 2] ...").
file(REMOVE summary.0.out)
execute_process(COMMAND ${MPIEXEC} -n 3 -outfile-pattern summary.%r.out
                        -errfile-pattern summary.%r.err ${PROGRAM}
                RESULT_VARIABLE status OUTPUT_VARIABLE launcher ERROR_VARIABLE launcher)
file(READ summary.0.out output)
message("${launcher}${output}")
if(status EQUAL 0)
  message(FATAL_ERROR "the run passed, with tests failing on purpose")
endif()
# The summary's lines are the first instance's, each whole on a line of its own.
foreach(line "[  PASSED  ] 1 test." "[  FAILED  ] 2 tests, listed below:"
        "[  FAILED  ] InstanceFailures.FailsOnTheFirstInstance"
        "[  FAILED  ] InstanceFailures.FailsOnTheSecondInstanceOnly")
  string(FIND "${output}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the first instance's summary has no line \"${line}\"")
  endif()
endforeach()
