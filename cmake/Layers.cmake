# ov_check_layers(<test name> SOURCES <folder> PARTS <part>...): a test that fails when a
# source under the folder includes a header of a part above its own (CheckLayers.cmake).
function(ov_check_layers name)
  cmake_parse_arguments(L "" "SOURCES" "PARTS" ${ARGN})
  if(BUILD_TESTING)
    string(REPLACE ";" "," parts "${L_PARTS}")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DSOURCES=${L_SOURCES} -DPARTS=${parts}
                                  -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
  endif()
endfunction()
