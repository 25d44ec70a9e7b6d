# Links with lld where the toolchain has it: every test program links the test bed, Qt and
# Boost with their debug information, and lld links them several times faster than the
# default linker, in a fraction of its memory.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" OV_HAVE_LLD)
if(OV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
