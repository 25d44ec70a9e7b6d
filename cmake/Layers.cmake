# ov_check_layers(<test name> SOURCES <folder> PARTS <part>... [SKIP <folder>...]): a test that
# fails when a source under the folder includes a header of a part above its own
# (CheckLayers.cmake); the SKIP folders are left out.
function(ov_check_layers name)
  cmake_parse_arguments(L "" "SOURCES" "PARTS;SKIP" ${ARGN})
  if(BUILD_TESTING)
    string(REPLACE ";" "," parts "${L_PARTS}")
    string(REPLACE ";" "," skipped "${L_SKIP}")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DSOURCES=${L_SOURCES} -DPARTS=${parts} -DSKIP=${skipped}
                                  -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
  endif()
endfunction()
