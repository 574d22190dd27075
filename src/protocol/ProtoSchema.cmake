# pc_proto_package(<target> PROTO <dir/file.proto> [ROOT <dir>] [CHECK A,B] [FORMAT C] [DEPS <targets>...])
# ROOT is the import root of the schema files (default: src/protocol).
# Compiles one schema file: protoc parses it into a descriptor set, protogen turns that into
# record structs and field tables under the build tree (protocol/<dir>/<stem>.pb.h/.cpp), and the
# package library holds them together with the hand-written .cpp files of the directory.
include_guard(GLOBAL)

set(PC_PROTO_ROOT ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")
set(PC_PROTO_GEN_ROOT ${CMAKE_BINARY_DIR}/gen CACHE INTERNAL "")

function(pc_proto_package name)
  cmake_parse_arguments(P "" "PROTO;ROOT;CHECK;FORMAT" "DEPS" ${ARGN})
  if(NOT P_ROOT)
    set(P_ROOT ${PC_PROTO_ROOT})
  endif()
  get_filename_component(dir ${P_PROTO} DIRECTORY)
  get_filename_component(stem ${P_PROTO} NAME_WE)
  set(gen_dir ${PC_PROTO_GEN_ROOT}/protocol/${dir})
  set(desc ${gen_dir}/${stem}.desc)
  set(outs ${gen_dir}/${stem}.pb.h ${gen_dir}/${stem}.pb.cpp)
  file(GLOB_RECURSE all_protos CONFIGURE_DEPENDS ${P_ROOT}/*.proto ${PC_PROTO_ROOT}/*.proto)
  set(extra)
  if(P_CHECK)
    list(APPEND extra --check=${P_CHECK})
  endif()
  if(P_FORMAT)
    list(APPEND extra --format=${P_FORMAT})
  endif()
  add_custom_command(OUTPUT ${outs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
    COMMAND ${Protobuf_PROTOC_EXECUTABLE} --proto_path=${P_ROOT} --proto_path=${PC_PROTO_ROOT} --include_imports
            --descriptor_set_out=${desc} ${P_PROTO}
    COMMAND pc_protogen ${desc} ${P_PROTO} ${gen_dir} ${extra}
    DEPENDS ${all_protos} pc_protogen
    COMMENT "Generating records of ${P_PROTO}"
    VERBATIM)
  # Generated sources get their rule only in this directory: the package keeps its own library.
  pc_package(${name} ALONE DEPS protocol_runtime ${P_DEPS} SOURCES ${outs})
  target_include_directories(${name} PUBLIC ${PC_PROTO_GEN_ROOT})
  if(P_ROOT STREQUAL PC_PROTO_ROOT)
    set_property(GLOBAL APPEND PROPERTY PC_PROTO_PACKAGES ${name})
  endif()
endfunction()
