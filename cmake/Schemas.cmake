# Generates C++ messages and gRPC stubs for every schema file into one archive
# that every program links whole, so every file registers in the generated
# pool when the process starts, whether or not any code refers to it.
#
# Our own files live in proto/ under the names they register as. Platform
# files come from Debian packages. The well-known types are not generated:
# libprotobuf registers them itself, and a second copy would abort start-up.

set(QV_GOOGLEAPIS_DIR /usr/share/gocode/src/github.com/grpc-ecosystem/grpc-gateway/third_party/googleapis
    CACHE PATH "googleapis copies of google/api and google/rpc")
set(QV_GRPC_PROTO_DIR /usr/share/grpc-proto CACHE PATH "gRPC's own schema files")

set(QV_PLATFORM_SCHEMAS
  "${QV_GOOGLEAPIS_DIR}|google/api/http.proto"
  "${QV_GOOGLEAPIS_DIR}|google/api/annotations.proto"
  "${QV_GOOGLEAPIS_DIR}|google/rpc/code.proto"
  "${QV_GOOGLEAPIS_DIR}|google/rpc/status.proto"
  "${QV_GOOGLEAPIS_DIR}|google/rpc/error_details.proto"
  "${QV_GRPC_PROTO_DIR}|grpc/reflection/v1/reflection.proto"
  "${QV_GRPC_PROTO_DIR}|grpc/reflection/v1alpha/reflection.proto"
  "${QV_GRPC_PROTO_DIR}|grpc/binlog/v1/binarylog.proto"
)

set(QV_SCHEMA_GEN_DIR ${CMAKE_BINARY_DIR}/gen)
file(MAKE_DIRECTORY ${QV_SCHEMA_GEN_DIR})
find_program(QV_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

function(qv_generate_schema root relname out_sources out_names)
  string(REGEX REPLACE "\\.proto$" "" stem ${relname})
  # In the order protoc writes them to its depfile, which ninja matches.
  set(outputs
    ${QV_SCHEMA_GEN_DIR}/${stem}.grpc.pb.cc ${QV_SCHEMA_GEN_DIR}/${stem}.grpc.pb.h
    ${QV_SCHEMA_GEN_DIR}/${stem}.pb.cc ${QV_SCHEMA_GEN_DIR}/${stem}.pb.h)
  set(depfile ${QV_SCHEMA_GEN_DIR}/${stem}.d)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND protobuf::protoc
      -I${PROJECT_SOURCE_DIR}/proto -I${QV_GOOGLEAPIS_DIR} -I${QV_GRPC_PROTO_DIR} -I${Protobuf_INCLUDE_DIRS}
      --cpp_out=${QV_SCHEMA_GEN_DIR} --grpc_out=${QV_SCHEMA_GEN_DIR}
      --plugin=protoc-gen-grpc=${QV_GRPC_CPP_PLUGIN}
      --dependency_out=${depfile}
      ${root}/${relname}
    DEPENDS ${root}/${relname} protobuf::protoc
    DEPFILE ${depfile}
    COMMENT "Generating ${relname}"
    VERBATIM)
  set(${out_sources} ${${out_sources}} ${QV_SCHEMA_GEN_DIR}/${stem}.pb.cc ${QV_SCHEMA_GEN_DIR}/${stem}.grpc.pb.cc PARENT_SCOPE)
  set(${out_names} ${${out_names}} ${relname} PARENT_SCOPE)
endfunction()

set(schema_sources)
set(schema_names)
foreach(entry IN LISTS QV_PLATFORM_SCHEMAS)
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 root)
  list(GET parts 1 relname)
  qv_generate_schema(${root} ${relname} schema_sources schema_names)
endforeach()
file(GLOB_RECURSE own_schemas RELATIVE ${PROJECT_SOURCE_DIR}/proto CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/proto/*.proto)
list(SORT own_schemas)
foreach(relname IN LISTS own_schemas)
  qv_generate_schema(${PROJECT_SOURCE_DIR}/proto ${relname} schema_sources schema_names)
endforeach()

# The generated code is one archive linked whole into each program, so every
# file registers at start-up even where nothing names one of its symbols.
# Linked into the program rather than loaded as a shared library, it costs
# no symbol lookups at start-up and no exported symbol tables in memory.
add_library(schema_code STATIC ${schema_sources})
target_include_directories(schema_code SYSTEM PUBLIC ${QV_SCHEMA_GEN_DIR})
target_link_libraries(schema_code PUBLIC protobuf::libprotobuf gRPC::grpc++)
# Line tables are enough for generated code; full debug information would
# make every program that links the archive several times larger.
target_compile_options(schema_code PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
# Under the sanitizers the generated code keeps AddressSanitizer but not
# UndefinedBehaviorSanitizer: its checks on protoc's accessors make the code
# five times larger (every sanitized program over 300 MB), and they would
# check protobuf's generator rather than this project's code.
if(QV_SANITIZED)
  target_compile_options(schema_code PRIVATE -fno-sanitize=undefined)
endif()
add_library(schemas INTERFACE)
target_link_libraries(schemas INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,schema_code>")
# protobuf comes from its archive (see the top CMakeLists.txt), which adds
# only the files a program refers to: every well-known type is taken in,
# so that all of them register as they did from the shared library.
foreach(type any api descriptor duration empty field_mask source_context struct timestamp type wrappers)
  string(REPLACE "_" "_5f" encoded ${type})
  target_link_options(schemas INTERFACE "LINKER:--undefined=descriptor_table_google_2fprotobuf_2f${encoded}_2eproto")
endforeach()

# Every file name that must be in the generated pool, for the registration test.
string(REPLACE ";" "\n" schema_names_text "${schema_names}")
file(WRITE ${CMAKE_BINARY_DIR}/schema_names.txt "${schema_names_text}\n")
