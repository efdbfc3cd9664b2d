# How the tests share the cores: tarnu_share_cores(), deferred to the end of a directory
# (cmake_language(DEFER CALL tarnu_share_cores) at its top), gives every test of the directory that
# runs instances (name ending in .np<k>) or OpenMP threads (OMP_NUM_THREADS in its
# ENVIRONMENT) its threads per instance and PROCESSORS = instances x threads, after the tests are
# added, so that a new test needs nothing of its own. A test keeps the threads it asks for
# (OMP_NUM_THREADS in its ENVIRONMENT, else 2 as the case drivers ran them) where the cores allow,
# else as many as leave no core with two of its threads, at least one: on two cores, three
# instances of two threads each spent more time waiting for their turn at every parallel loop's
# end than computing (the 3-instance cases took 4 to 13 times their 1-instance runs).
# TARNU_TEST_CORES: the cores the tests may use (scripts/test passes nproc, which counts those a
# taskset leaves); default all of the machine's.
set(TARNU_TEST_CORES "" CACHE STRING "Cores the tests may use; empty: all of the machine's")

function(tarnu_share_cores)
  set(cores ${TARNU_TEST_CORES})
  if(NOT cores)
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment)
      set(environment)
    endif()
    set(wanted)
    set(kept)
    foreach(entry ${environment})
      if(entry MATCHES "^OMP_NUM_THREADS=([0-9]+)$")
        set(wanted ${CMAKE_MATCH_1})
      elseif(NOT entry MATCHES "^OMP_WAIT_POLICY=")
        list(APPEND kept "${entry}")
      endif()
    endforeach()
    set(ranks 1)
    if(test MATCHES "\\.np([0-9]+)$")
      set(ranks ${CMAKE_MATCH_1})
    elseif(NOT wanted)
      continue()  # neither instances nor threads: one core, as ctest assumes
    endif()
    if(NOT wanted)
      set(wanted 2)
    endif()
    math(EXPR threads "${cores} / ${ranks}")
    if(threads GREATER wanted)
      set(threads ${wanted})
    elseif(threads LESS 1)
      set(threads 1)
    endif()
    math(EXPR processors "${ranks} * ${threads}")
    # Idle threads sleep: spinning ones would take the core of a thread that has work.
    list(APPEND kept "OMP_NUM_THREADS=${threads}" "OMP_WAIT_POLICY=passive")
    set_tests_properties(${test} PROPERTIES PROCESSORS ${processors} ENVIRONMENT "${kept}")
  endforeach()
endfunction()

# tarnu_label_tests(LABEL <label> MATCHING <regex>...), deferred like tarnu_share_cores: adds the
# label to every test of the directory whose whole name matches one of the regular expressions.
function(tarnu_label_tests)
  cmake_parse_arguments(ARG "" "LABEL" "MATCHING" ${ARGN})
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test ${tests})
    foreach(pattern ${ARG_MATCHING})
      if(test MATCHES "^(${pattern})$")
        set_property(TEST ${test} APPEND PROPERTY LABELS ${ARG_LABEL})
        break()
      endif()
    endforeach()
  endforeach()
endfunction()
