# qv_link_from_archive(<imported target> <archive file name>)
# Points an imported library target of a Debian package at its static
# archive (from the same -dev package), so every program takes only the
# archive's files it uses into its own code rather than loading the whole
# shared library: for libraries that no other library the programs load
# carries, so each program has one copy. The archives are listed in the
# cache as QV_STATIC_ARCHIVES (scripts/hot-functions reads it), anew at
# each configuration.
set(QV_STATIC_ARCHIVES "" CACHE INTERNAL "static archives the programs link")

function(qv_link_from_archive target archive)
  string(MAKE_C_IDENTIFIER "QV_ARCHIVE_${archive}" variable)
  find_library(${variable} NAMES ${archive} REQUIRED)
  set(path ${${variable}})
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${path})
  # A package's configuration may name a location per build configuration.
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  if(configs)
    foreach(config IN LISTS configs)
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${config} ${path})
    endforeach()
  endif()
  set(QV_STATIC_ARCHIVES ${QV_STATIC_ARCHIVES} ${path} CACHE INTERNAL "static archives the programs link")
endfunction()
