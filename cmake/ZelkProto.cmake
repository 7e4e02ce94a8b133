# zelk_proto_library(target PROTOS a.proto ... [DEPS other_proto_targets...] [ROOT dir]
#                    [KEPT_IMPORTS a.proto=b.proto ...])
# Compiles schemas through protoc-gen-zelk into build/proto/<path>.zpb.{h,cc} and builds them as
# one library, a unity build like the others (ZELK_UNITY_BATCH files to a translation unit: the
# generated sources of a package spend most of their compile time on the same headers). Paths
# are relative to ROOT (default: proto/); proto/ is always on the import path. KEPT_IMPORTS
# names, per schema, imports it keeps unused because the chain's own schema has them (the file's
# descriptor lists them): protoc's warning about those is not shown (cmake/ZelkProtoc.cmake).
function(zelk_proto_library target)
  cmake_parse_arguments(ARG "" "ROOT" "PROTOS;DEPS;KEPT_IMPORTS" ${ARGN})
  if(NOT ARG_ROOT)
    set(ARG_ROOT ${CMAKE_SOURCE_DIR}/proto)
  endif()
  set(srcs)
  set(inputs)
  foreach(proto ${ARG_PROTOS})
    string(REGEX REPLACE "\\.proto$" "" base ${proto})
    set(h ${CMAKE_BINARY_DIR}/proto/${base}.zpb.h)
    set(cc ${CMAKE_BINARY_DIR}/proto/${base}.zpb.cc)
    set(kept)
    foreach(pair ${ARG_KEPT_IMPORTS})
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 of)
      list(GET pair 1 import)
      if(of STREQUAL proto)
        list(APPEND kept ${import})
      endif()
    endforeach()
    set(protoc protobuf::protoc)
    set(protoc_depends)
    if(kept)
      list(JOIN kept "," kept)
      set(protoc ${CMAKE_COMMAND} -DPROTOC=$<TARGET_FILE:protobuf::protoc> -DKEPT_IMPORTS=${kept}
        -P ${CMAKE_SOURCE_DIR}/cmake/ZelkProtoc.cmake --)
      set(protoc_depends ${CMAKE_SOURCE_DIR}/cmake/ZelkProtoc.cmake)
    endif()
    add_custom_command(
      OUTPUT ${h} ${cc}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/proto
      COMMAND ${protoc}
        --plugin=protoc-gen-zelk=$<TARGET_FILE:protoc-gen-zelk>
        --zelk_out=${CMAKE_BINARY_DIR}/proto
        -I ${ARG_ROOT} -I ${CMAKE_SOURCE_DIR}/proto
        ${ARG_ROOT}/${proto}
      DEPENDS ${ARG_ROOT}/${proto} protoc-gen-zelk ${protoc_depends}
        ${CMAKE_SOURCE_DIR}/proto/zelk/options/options.proto
      COMMENT "protoc-gen-zelk ${proto}"
      VERBATIM)
    list(APPEND srcs ${cc})
  endforeach()
  if(ZELK_UNITY_BATCH GREATER 1)
    add_library(${target} STATIC)
    zelk_unity_sources(${target} "${srcs}" ${ZELK_UNITY_BATCH} GENERATED)
  else()
    add_library(${target} STATIC ${srcs})
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  target_link_libraries(${target} PUBLIC zelk_proto zelk_core ${ARG_DEPS})
  zelk_warnings(${target})
  zelk_fuzz_instrument(${target})
  zelk_use_pch(${target} zelk_pch)
endfunction()
