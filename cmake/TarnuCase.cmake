# End-to-end cases: tarnu_add_case(NAME <case> CONTROL <file> RANKS <k>... [EXIT_CODE <code>]
#   [VARIANT <name>] [COMPARE <file>...] [REL <r>] [ABS <a>] [EXPECT_OUTPUT <text>...]
#   [ARGS <argument>...] [CHECK <script> <argument>...] [MEASURED_SPEEDS])
# runs the control file of tests/cases/<case>/ in build/tests/cases/<case>[/<variant>]/np<k>/
# (test case.<case>[.<variant>].np<k>; a variant runs another control file of the same case) with k
# instances
# and the threads per instance that tarnu_share_cores gives it (2 where the cores allow), checks
# the exit status, fails when a compared file is missing, then
# compares every COMPARE file with expected/<file> (tolerances strict unless given). Every
# EXPECT_OUTPUT text must appear in the program's output. CHECK runs the case's own Python script
# (standard library only) in the run's directory after the comparison: it checks the outputs
# against numbers the program did not write (a balance, a hand computation, a closed form) and
# fails the case with a non-zero status. The instances get equal speeds ("MpiSpeedFactor.dat" with
# 1, unless the case brings its own), which spares every start the speed measurement (0.7 s, 2 s
# with 3 instances on 2 cores); MEASURED_SPEEDS keeps the measurement and the division it gives.
set(TARNU_CASE_DRIVER ${CMAKE_CURRENT_LIST_DIR}/../tests/cases/run_case.cmake)
set(TARNU_COMPARE ${CMAKE_CURRENT_LIST_DIR}/../tests/tools/compare/compare.py)

function(tarnu_add_case)
  cmake_parse_arguments(ARG "MEASURED_SPEEDS" "NAME;VARIANT;CONTROL;EXIT_CODE;REL;ABS;TIMEOUT"
                        "RANKS;COMPARE;EXPECT_OUTPUT;ARGS;CHECK" ${ARGN})
  foreach(required NAME CONTROL RANKS)
    if(NOT ARG_${required})
      message(FATAL_ERROR "tarnu_add_case: ${required} is required")
    endif()
  endforeach()
  if(NOT DEFINED ARG_EXIT_CODE)
    set(ARG_EXIT_CODE 0)
  endif()
  if(NOT DEFINED ARG_REL)
    set(ARG_REL 0)
  endif()
  if(NOT DEFINED ARG_ABS)
    set(ARG_ABS 0)
  endif()
  if(NOT DEFINED ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(source ${PROJECT_SOURCE_DIR}/tests/cases/${ARG_NAME})
  set(id ${ARG_NAME})
  set(subdirectory ${ARG_NAME})
  if(ARG_VARIANT)
    set(id ${ARG_NAME}.${ARG_VARIANT})
    set(subdirectory ${ARG_NAME}/${ARG_VARIANT})
  endif()
  if(NOT EXISTS ${source}/${ARG_CONTROL})
    message(FATAL_ERROR "tarnu_add_case: ${source}/${ARG_CONTROL} does not exist")
  endif()
  foreach(np ${ARG_RANKS})
    set(work ${CMAKE_BINARY_DIR}/tests/cases/${subdirectory}/np${np})
    # The parameters travel in a file of their own, so that texts keep their blanks and
    # semicolons.
    set(parameters ${CMAKE_BINARY_DIR}/tests/cases/${subdirectory}/np${np}.cmake)
    set(content "set(CASE_SOURCE [==[${source}]==])\nset(CASE_WORK [==[${work}]==])\n")
    string(APPEND content "set(CASE_CONTROL [==[${ARG_CONTROL}]==])\nset(CASE_RANKS ${np})\n")
    string(APPEND content "set(CASE_EXIT_CODE ${ARG_EXIT_CODE})\n")
    string(APPEND content "set(CASE_MEASURED_SPEEDS ${ARG_MEASURED_SPEEDS})\n")
    string(APPEND content "set(CASE_REL ${ARG_REL})\nset(CASE_ABS ${ARG_ABS})\n")
    string(APPEND content "set(CASE_MPIEXEC [==[${MPIEXEC_EXECUTABLE}]==])\n")
    string(APPEND content "set(CASE_NUMPROC_FLAG [==[${MPIEXEC_NUMPROC_FLAG}]==])\n")
    string(APPEND content "set(CASE_PYTHON [==[${Python3_EXECUTABLE}]==])\n")
    string(APPEND content "set(CASE_COMPARE [==[${TARNU_COMPARE}]==])\n")
    string(APPEND content "set(CASE_FILES)\nset(CASE_OUTPUT)\nset(CASE_ARGS)\nset(CASE_CHECK)\n")
    foreach(file ${ARG_COMPARE})
      string(APPEND content "list(APPEND CASE_FILES [==[${file}]==])\n")
    endforeach()
    foreach(text ${ARG_EXPECT_OUTPUT})
      string(APPEND content "list(APPEND CASE_OUTPUT [==[${text}]==])\n")
    endforeach()
    foreach(argument ${ARG_ARGS})
      string(APPEND content "list(APPEND CASE_ARGS [==[${argument}]==])\n")
    endforeach()
    foreach(argument ${ARG_CHECK})
      string(APPEND content "list(APPEND CASE_CHECK [==[${argument}]==])\n")
    endforeach()
    file(WRITE ${parameters} "${content}")
    add_test(NAME case.${id}.np${np}
             COMMAND ${CMAKE_COMMAND} -DCASE_PARAMETERS=${parameters}
                     -DCASE_PROGRAM=$<TARGET_FILE:tarnu> -P ${TARNU_CASE_DRIVER})
    # Threads and PROCESSORS: tarnu_share_cores.
    set_tests_properties(case.${id}.np${np} PROPERTIES LABELS case TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()
