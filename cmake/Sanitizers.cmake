if(ENABLE_SANITIZERS)
  set(OV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Code not ours to change is left out of the checks it trips, each check for that code
    # alone, and stays on for ours. GCC takes no such list, nor reports what it names.
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignore.txt)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's flow analysis under ASan flags the standard library's own regex code.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_compile_options(${OV_SANITIZER_FLAGS})
  add_link_options(${OV_SANITIZER_FLAGS})
endif()

# A test's time limit, in seconds: `seconds` on a plain build, three times that under the
# sanitizers, which slow every program as much, as the tests' own waits allow for
# (testbed/include/testbed/WaitStretch.h).
function(ov_test_limit variable seconds)
  if(ENABLE_SANITIZERS)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set(${variable} ${seconds} PARENT_SCOPE)
endfunction()
