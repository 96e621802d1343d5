# Every header of src/ compiles on its own: for each one a source file that
# includes only it, compiled with its folder library's flags and include
# paths (an object library per folder, part of the plain tree's "all"). A
# header that leans on what its includer happened to include first fails
# here rather than in some include order of a later user.
set_property(GLOBAL PROPERTY QV_CHECKED_HEADERS "")

function(qv_header_check library)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT headers)
    return()
  endif()
  set(sources)
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/src ${header})
    string(MAKE_C_IDENTIFIER ${name} stem)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${stem}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${name}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${library}_headers OBJECT ${sources})
  target_link_libraries(${library}_headers PRIVATE ${library})
  qv_warnings(${library}_headers)
  if(QV_SANITIZED)
    set_target_properties(${library}_headers PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_CHECKED_HEADERS ${headers})
endfunction()

# Fails the configuration when a header of src/ lies in no folder library.
function(qv_check_every_header_checked)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h)
  get_property(checked GLOBAL PROPERTY QV_CHECKED_HEADERS)
  list(REMOVE_ITEM headers ${checked})
  if(headers)
    list(JOIN headers "\n  " unchecked)
    message(FATAL_ERROR "headers outside every folder library, so never compiled on their own:\n  ${unchecked}")
  endif()
endfunction()
