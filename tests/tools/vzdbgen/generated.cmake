# The generated classes at work: the built vzdbgen runs at build time on the
# test definitions, and the classes it writes are compiled (warnings are
# errors) into a test program that runs scenarios through their interface.
# The classes need the record file and the B-trees of the library.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/lib/vztbase.h OR NOT EXISTS ${CMAKE_SOURCE_DIR}/lib/vzbtree.h)
  return()
endif()
set(_vzg_src ${CMAKE_CURRENT_LIST_DIR})
set(_vzg_out ${CMAKE_CURRENT_BINARY_DIR}/vzdbgen_generated)
file(MAKE_DIRECTORY ${_vzg_out})
set(_vzg_sources)
foreach(_def example alltypes)
  add_custom_command(
    OUTPUT ${_vzg_out}/${_def}.h ${_vzg_out}/${_def}.cpp
    COMMAND ${CMAKE_COMMAND} -E copy ${_vzg_src}/defs/${_def}.def ${_vzg_out}/${_def}.def
    COMMAND $<TARGET_FILE:vzdbgen> ${_def}.def
    WORKING_DIRECTORY ${_vzg_out}
    DEPENDS vzdbgen ${_vzg_src}/defs/${_def}.def
    COMMENT "Generating the ${_def} class with vzdbgen"
    VERBATIM)
  list(APPEND _vzg_sources ${_vzg_out}/${_def}.cpp)
endforeach()
vz_add_test(tools_vzdbgen_generated_test ${_vzg_src}/generated_scenarios.cpp ${_vzg_sources})
target_include_directories(tools_vzdbgen_generated_test PRIVATE ${_vzg_out})
target_compile_options(tools_vzdbgen_generated_test PRIVATE -Wall -Wextra -Werror -pedantic)
target_compile_definitions(tools_vzdbgen_generated_test PRIVATE
  VZG_DBF_CHECK="${_vzg_src}/dbf_check.py")

# vzcheck against every store class's reading, the generated class among
# them (tests/robustness/check_mutants.cpp).
vz_add_test(robustness_check_mutants_test ${CMAKE_SOURCE_DIR}/tests/robustness/check_mutants.cpp
  ${_vzg_out}/example.cpp)
target_include_directories(robustness_check_mutants_test PRIVATE ${_vzg_out})

# The test of lengths and sizes passes them to a generated class too.
if(TARGET robustness_lengths_test)
  target_sources(robustness_lengths_test PRIVATE ${_vzg_out}/alltypes.cpp)
  target_include_directories(robustness_lengths_test PRIVATE ${_vzg_out})
endif()
