# Checks that the includes of a component's sources point down its parts.
#   cmake -DSOURCES=<src folder> -DPARTS=<part,part,...> [-DSKIP=<folder,...>] -P CheckLayers.cmake
# PARTS names the folders under SOURCES from the bottom up; a folder inside a part belongs to
# it. A file of a part includes the headers of its own part and of the parts before it, always
# by their path from SOURCES ("core/LogService.h"); the files in SOURCES itself sit above every
# part. The folders SKIP names (the tests, say) are not looked at. Prints each include that
# breaks this and fails when there is one.
cmake_minimum_required(VERSION 3.13)
if(NOT SOURCES OR NOT PARTS)
  message(FATAL_ERROR "usage: cmake -DSOURCES=<folder> -DPARTS=<part,...> [-DSKIP=<folder,...>] -P CheckLayers.cmake")
endif()
string(REPLACE "," ";" parts "${PARTS}")
string(REPLACE "," ";" skipped "${SKIP}")
list(LENGTH parts top)

# The sources of the given kinds under SOURCES, less those in a skipped folder.
function(checked_files out)
  set(globs)
  foreach(kind ${ARGN})
    list(APPEND globs ${SOURCES}/*.${kind})
  endforeach()
  file(GLOB_RECURSE found RELATIVE ${SOURCES} ${globs})
  foreach(folder ${skipped})
    list(FILTER found EXCLUDE REGEX "^${folder}/")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every header by its bare name, so that an include without its folder is caught too.
checked_files(headers h)
set(bare_names)
foreach(header ${headers})
  get_filename_component(name ${header} NAME)
  list(APPEND bare_names ${name})
endforeach()

set(faults 0)
checked_files(files h cpp)
foreach(file ${files})
  string(REGEX REPLACE "/.*" "" folder "${file}")
  if(folder STREQUAL file)
    set(rank ${top})
  else()
    list(FIND parts ${folder} rank)
    if(rank EQUAL -1)
      message("${file}: its folder is no part")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
  endif()
  file(STRINGS ${SOURCES}/${file} includes REGEX "^#include \"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(included MATCHES "^([^/]+)/")
      list(FIND parts ${CMAKE_MATCH_1} included_rank)
      if(included_rank GREATER rank)
        message("${file}: includes ${included} of a part above its own")
        math(EXPR faults "${faults} + 1")
      endif()
    elseif(included IN_LIST bare_names)
      message("${file}: includes ${included} without its part's folder")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) out of layer in ${SOURCES}")
endif()
