# ov_add_fuzzer(name SOURCES ... LIBS ... CORPUS dir)
# With ENABLE_FUZZERS (clang) the target is a libFuzzer binary. Without it, the same
# entry point is linked with a small driver that replays the seed corpus, and ctest runs
# that replay so every build checks the corpus.
if(ENABLE_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ENABLE_FUZZERS needs clang: configure with CC=clang CXX=clang++")
  endif()
  # Instrument all code for coverage, so the fuzzers see into the libraries they call.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# `fuzzers` builds every fuzz target and what it needs, nothing else.
add_custom_target(fuzzers)

function(ov_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ENABLE_FUZZERS)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  ov_test_code(${name})
  add_dependencies(fuzzers ${name})
  if(BUILD_TESTING AND F_CORPUS)
    if(ENABLE_FUZZERS)
      add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${F_CORPUS})
    elseif(ENABLE_SANITIZERS)
      add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS})
    else()
      # Within 1 GB of address space, as on a small machine, where an allocation a seed makes
      # too large fails instead of being promised and never touched. The sanitizers reserve far
      # more address space than that for themselves.
      add_test(NAME ${name}_corpus COMMAND sh -c "ulimit -v 1000000 && exec \"$@\"" replay
                                           $<TARGET_FILE:${name}> ${F_CORPUS})
    endif()
  endif()
endfunction()
