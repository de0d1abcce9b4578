# The power-loss test runs a generated class with two indexes too: vzdbgen
# writes it at build time from defs/crashdb.def.
if(NOT TARGET robustness_power_loss_test OR NOT TARGET vzdbgen)
  return()
endif()
set(_vzp_out ${CMAKE_CURRENT_BINARY_DIR}/power_loss_generated)
file(MAKE_DIRECTORY ${_vzp_out})
add_custom_command(
  OUTPUT ${_vzp_out}/crashdb.h ${_vzp_out}/crashdb.cpp
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/defs/crashdb.def ${_vzp_out}/crashdb.def
  COMMAND $<TARGET_FILE:vzdbgen> crashdb.def
  WORKING_DIRECTORY ${_vzp_out}
  DEPENDS vzdbgen ${CMAKE_CURRENT_LIST_DIR}/defs/crashdb.def
  COMMENT "Generating the crash test's class with vzdbgen"
  VERBATIM)
target_sources(robustness_power_loss_test PRIVATE ${_vzp_out}/crashdb.cpp)
target_include_directories(robustness_power_loss_test PRIVATE ${_vzp_out})

# Its cases run in eight shards, so that ctest spreads them over its jobs.
set(_vzp_shards 8)
set_tests_properties(robustness_power_loss_test PROPERTIES
  ENVIRONMENT "GTEST_TOTAL_SHARDS=${_vzp_shards};GTEST_SHARD_INDEX=0")
foreach(_i RANGE 1 7)
  add_test(NAME robustness_power_loss_test_${_i} COMMAND robustness_power_loss_test)
  set_tests_properties(robustness_power_loss_test_${_i} PROPERTIES TIMEOUT 600
    ENVIRONMENT "GTEST_TOTAL_SHARDS=${_vzp_shards};GTEST_SHARD_INDEX=${_i}")
endforeach()
