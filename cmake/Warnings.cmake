# Warnings are on for all of our own targets; third-party headers are included as SYSTEM.
add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wshadow=local -Wnon-virtual-dtor -Wformat=2)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang spells the shadow check differently; the GNU spelling above is ignored by it.
  add_compile_options(-Wno-unknown-warning-option)
endif()
