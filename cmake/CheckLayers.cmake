# Checks that the includes of a component's sources point down its parts.
#   cmake -DSOURCES=<src folder> -DPARTS=<part,part,...> [-DSKIP=<folder,...>] -P CheckLayers.cmake
# PARTS names the folders under SOURCES from the bottom up; a folder inside a part belongs to
# it. A file of a part includes the headers of its own part and of the parts before it, always
# by their path from SOURCES ("core/LogService.h"); the files in SOURCES itself sit above every
# part. The folders SKIP names (the tests, say) are not looked at. Prints each include that
# breaks this and fails when there is one.
#
# Includes are read as the compiler reads them: spaces may stand around the "#" and after
# "include", a comment may stand between them, and a name in quotes is looked up beside the
# including file before SOURCES, with "." and ".." followed, so "../pages/X.h", "./pages/X.h"
# and <pages/X.h> all reach pages/X.h.
cmake_minimum_required(VERSION 3.20)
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

# The rank of the part a path from SOURCES lies in: the number of parts for a file in SOURCES
# itself, -1 for a folder that is no part.
function(rank_of path out)
  string(REGEX REPLACE "/.*" "" folder "${path}")
  if(folder STREQUAL path)
    set(${out} ${top} PARENT_SCOPE)
  else()
    list(FIND parts ${folder} rank)
    set(${out} ${rank} PARENT_SCOPE)
  endif()
endfunction()

# The path from SOURCES of what `included` names when looked up from `base` (a folder under
# SOURCES, or SOURCES itself when empty), or nothing when it names no file there.
function(lookup base included out)
  set(${out} "" PARENT_SCOPE)
  get_filename_component(absolute "${included}" ABSOLUTE BASE_DIR "${SOURCES}/${base}")
  file(RELATIVE_PATH relative "${SOURCES}" "${absolute}")
  if(relative MATCHES "^\\.\\./" OR NOT EXISTS "${absolute}" OR IS_DIRECTORY "${absolute}")
    return()
  endif()
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# Every header by its bare name, so that an include without its folder is caught too.
checked_files(headers h)
set(bare_names)
foreach(header ${headers})
  get_filename_component(name ${header} NAME)
  list(APPEND bare_names ${name})
endforeach()

# A comment, which the compiler reads as a space; then an include directive: "#", "include" and
# the name, with spaces or tabs around them.
set(comment "/\\*([^*]|\\*+[^*/])*\\*+/")
set(directive "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]+\"|<[^>]+>)")

set(faults 0)
checked_files(files h cpp)
foreach(file ${files})
  rank_of(${file} rank)
  if(rank EQUAL -1)
    message("${file}: its folder is no part")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  get_filename_component(beside ${file} DIRECTORY)
  file(STRINGS ${SOURCES}/${file} lines REGEX "#")
  foreach(line ${lines})
    string(REGEX REPLACE "${comment}" " " line "${line}")
    if(NOT line MATCHES "${directive}")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.(.*).$" "\\1" included "${name}")
    # Quotes look beside the file first; both then look in SOURCES.
    set(found "")
    if(name MATCHES "^\"")
      lookup("${beside}" "${included}" found)
    endif()
    if(NOT found)
      lookup("" "${included}" found)
    endif()
    if(found)
      rank_of(${found} included_rank)
      if(included_rank GREATER rank)
        message("${file}: includes ${name} (${found}) of a part above its own")
        math(EXPR faults "${faults} + 1")
      elseif(NOT name STREQUAL "\"${found}\"")
        message("${file}: includes ${name} rather than \"${found}\", its path from the sources")
        math(EXPR faults "${faults} + 1")
      endif()
    elseif(name MATCHES "^\"" AND included IN_LIST bare_names)
      message("${file}: includes ${name} without its part's folder")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) out of layer in ${SOURCES}")
endif()
