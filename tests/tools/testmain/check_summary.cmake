# Runs the tests of instance_failures.cpp (PROGRAM) at 3 instances: the run fails, and the first
# instance's summary counts a test failed when it failed on any instance, also when the first
# instance fails another test itself.
execute_process(COMMAND ${MPIEXEC} -n 3 ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
message("${output}")
if(status EQUAL 0)
  message(FATAL_ERROR "the run passed, with tests failing on purpose")
endif()
# The summary's lines are the first instance's: at the start of a line, without "[instance N]".
foreach(line "[  PASSED  ] 1 test." "[  FAILED  ] 2 tests, listed below:"
        "[  FAILED  ] InstanceFailures.FailsOnTheFirstInstance"
        "[  FAILED  ] InstanceFailures.FailsOnTheSecondInstanceOnly")
  string(FIND "${output}" "\n${line}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the first instance's summary has no line \"${line}\"")
  endif()
endforeach()
