# Runs protoc with the arguments after "--" and passes its messages on, all but the warning that
# an import named in KEPT_IMPORTS (a comma-separated list of schema paths) is unused. A schema
# keeps such an import where the chain's own schema has it: the file's descriptor, which our
# plugin writes into the generated code, lists the file's imports, used or not.
#   cmake -DPROTOC=<protoc> -DKEPT_IMPORTS=<a.proto>[,<b.proto>...] -P ZelkProtoc.cmake -- <args>
# Fails as protoc does.
cmake_minimum_required(VERSION 3.25)
set(args)
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
string(REPLACE "," ";" kept "${KEPT_IMPORTS}")
execute_process(COMMAND ${PROTOC} ${args} RESULT_VARIABLE rc ERROR_VARIABLE err)
# One list element a line: a semicolon of the text is held as the unit separator meanwhile.
string(ASCII 31 unit)
string(REPLACE ";" "${unit}" err "${err}")
string(REPLACE "\n" ";" lines "${err}")
set(shown)
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ]+:[0-9]+:[0-9]+: warning: Import ([^ ]+) is unused\\.$"
     AND CMAKE_MATCH_1 IN_LIST kept)
    continue()
  endif()
  if(NOT line STREQUAL "")
    list(APPEND shown "${line}")
  endif()
endforeach()
if(shown)
  list(JOIN shown "\n" text)
  string(REPLACE "${unit}" ";" text "${text}")
  message("${text}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "protoc failed (${rc})")
endif()
