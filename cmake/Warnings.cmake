option(QV_THREAD_SAFETY "Check the lock annotations and the lock order with clang's -Wthread-safety and -Wthread-safety-beta (clang only)" OFF)
if(QV_THREAD_SAFETY AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QV_THREAD_SAFETY needs clang (-DCMAKE_CXX_COMPILER=clang++-16)")
endif()

# Warnings for the project's own code; generated code is left alone.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    -Wno-unused-parameter)
  if(QV_THREAD_SAFETY)
    # The beta analysis also checks the order of ABSL_ACQUIRED_BEFORE/AFTER.
    target_compile_options(${target} PRIVATE -Wthread-safety -Wthread-safety-beta -Werror=thread-safety
      -Werror=thread-safety-beta)
  endif()
endfunction()

# One static library per source folder, from every .cpp in it but those
# named by EXCLUDE (a program's main, say).
function(qv_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(NOT sources)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} has no sources for ${name}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  qv_warnings(${name})
  qv_header_check(${name})
endfunction()
