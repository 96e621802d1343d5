# Splits a linked binary into a stripped copy and its debug symbols, the way
# Debian lays them out: the symbols under <out>/debug/.build-id/xx/yyyy.debug
# (xx the first two hex digits of the build id), the stripped copy with a
# debug link to them.
#   cmake -DOBJCOPY=... -DREADELF=... -DBINARY=<linked> -DOUT=<folder> -P SplitDebugSymbols.cmake
execute_process(COMMAND ${READELF} -n ${BINARY} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f]+)")
  message(FATAL_ERROR "${BINARY} has no build id")
endif()
string(SUBSTRING ${CMAKE_MATCH_1} 0 2 head)
string(SUBSTRING ${CMAKE_MATCH_1} 2 -1 rest)
set(symbols ${OUT}/debug/.build-id/${head}/${rest}.debug)
get_filename_component(name ${BINARY} NAME)
file(REMOVE_RECURSE ${OUT}/debug)
file(MAKE_DIRECTORY ${OUT}/debug/.build-id/${head})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${BINARY} ${symbols} COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${symbols} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${OBJCOPY} --strip-debug --strip-unneeded --add-gnu-debuglink=${symbols}
                        ${BINARY} ${OUT}/${name} COMMAND_ERROR_IS_FATAL ANY)
