# One static library per subsystem folder, named tarnu_<folder>, holding every .cpp of the folder
# except main.cpp.
function(tarnu_add_library folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    # A folder whose code has not arrived yet still gives a library to link against.
    set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    file(WRITE ${sources} "")
  endif()
  add_library(tarnu_${folder} STATIC ${sources})
  target_include_directories(tarnu_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarnu_${folder} PUBLIC ${ARG_DEPENDS} MPI::MPI_C OpenMP::OpenMP_CXX)
  if(TARNU_SANITIZE)
    # The sanitizer build's tests spend their time in the model's kernels, which run several times
    # faster at -O1 than at -O0 with the sanitizers still watching every access; the tests' own
    # code, cheap to run and costly to compile, keeps the build's level.
    target_compile_options(tarnu_${folder} PRIVATE -O1)
  endif()
endfunction()
