if(ENABLE_SANITIZERS)
  set(OV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Debian's RapidJSON 1.1.0 adds an offset to a null stack pointer on every parse; clang
    # reports it, GCC does not. The library's arithmetic is not ours to change.
    list(APPEND OV_SANITIZER_FLAGS -fno-sanitize=pointer-overflow)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's flow analysis under ASan flags the standard library's own regex code.
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_compile_options(${OV_SANITIZER_FLAGS})
  add_link_options(${OV_SANITIZER_FLAGS})
endif()
