# Code that never ships (the test bed, the tests, the benchmarks and the fuzz targets) keeps
# line tables only: a failing test's trace still names files and lines, and the build skips
# the full debug information of the Boost and Qt templates the test programs instantiate,
# which is most of their compile and link time. The deliverables keep full debug information.
set(OV_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-g1>)

# For a folder of test code only: every target made in it and below.
macro(ov_test_code_folder)
  add_compile_options(${OV_TEST_CODE_OPTIONS})
endmacro()

# For test targets made beside a deliverable's.
function(ov_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${OV_TEST_CODE_OPTIONS})
  endforeach()
endfunction()
