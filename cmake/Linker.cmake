# Links with lld where the toolchain has it: every test program links the test bed, Qt and
# Boost with their debug information, and lld links them several times faster than the
# default linker, in a fraction of its memory.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" OV_HAVE_LLD)
if(OV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# A shared library or plug-in is linked whole: a symbol it leaves undefined is a link error, not
# a crash when it is loaded. Not when clang instruments the code for the fuzzers or the
# sanitizers: the instrumented code calls into a runtime that clang links into the program
# only, and the library finds it there once loaded.
function(ov_link_whole target)
  if(ENABLE_FUZZERS OR (ENABLE_SANITIZERS AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
