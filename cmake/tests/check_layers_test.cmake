# CheckLayers.cmake against a small tree of two parts, "low" under "high": every spelling of an
# include that the compiler follows is read as the compiler reads it.
#   cmake -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT WORK)
  message(FATAL_ERROR "usage: cmake -DWORK=<scratch folder> -P check_layers_test.cmake")
endif()
get_filename_component(check "${CMAKE_CURRENT_LIST_DIR}/../CheckLayers.cmake" ABSOLUTE)

set(upward "of a part above its own")
set(misspelt "its path from the sources")
set(bare "without its part's folder")

# Each case: the file that includes, the line, and what the check says ("" for nothing).
set(cases
  "low/Low.cpp|#include \"high/High.h\"|${upward}"
  "low/Low.cpp|#include \"../high/High.h\"|${upward}"
  "low/Low.cpp|#include \"./high/High.h\"|${upward}"
  "low/Low.cpp|#include <high/High.h>|${upward}"
  "low/Low.cpp|#  include \"high/High.h\"|${upward}"
  "low/Low.cpp|#include  \"high/High.h\"|${upward}"
  "low/Low.cpp|  #\tinclude\t\"high/High.h\"|${upward}"
  "low/Low.cpp|#include/* a comment */\"high/High.h\"|${upward}"
  "low/Low.cpp|/* before */ # /* between */ include \"high/High.h\"|${upward}"
  "low/deeper/Deep.cpp|#include \"../../high/High.h\"|${upward}"
  "Top.cpp|#include \"high/High.h\"|"
  "high/High.cpp|#include \"low/Low.h\"|"
  "low/Low.cpp|#include \"low/Low.h\"|"
  "low/Low.cpp|#include <string>|"
  "low/Low.cpp|#include \"platform/Clock.h\"|"
  "low/Low.cpp|// #include \"high/High.h\" once, no more|"
  "low/Low.cpp|#include \"Low.h\"|${misspelt}"
  "high/High.cpp|#include \"../low/Low.h\"|${misspelt}"
  "high/High.cpp|#include <low/Low.h>|${misspelt}"
  "high/High.cpp|#include \"Deep.h\"|${bare}")

set(failures "")
set(number 0)
foreach(case IN LISTS cases)
  math(EXPR number "${number} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()

  set(tree "${WORK}/case${number}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/low/Low.h" "#pragma once\n")
  file(WRITE "${tree}/low/deeper/Deep.h" "#pragma once\n")
  file(WRITE "${tree}/high/High.h" "#pragma once\n")
  file(WRITE "${tree}/${file}" "// a source\n${line}\nint x;\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCES=${tree} -DPARTS=low,high -P "${check}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      string(APPEND failures "\n${file}: `${line}` was taken for a fault:\n${output}")
    endif()
  else()
    string(FIND "${output}" "${file}: includes" named)
    string(FIND "${output}" "${expected}" said)
    if(result EQUAL 0 OR named EQUAL -1 OR said EQUAL -1)
      string(APPEND failures "\n${file}: `${line}` was not reported as \"${expected}\":\n${output}")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message("${number} spellings read as the compiler reads them")
