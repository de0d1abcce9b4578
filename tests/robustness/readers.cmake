# The readers test runs the generated class of the power-loss test too.
if(NOT TARGET robustness_readers_test OR NOT TARGET vzdbgen)
  return()
endif()
target_sources(robustness_readers_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/power_loss_generated/crashdb.cpp)
target_include_directories(robustness_readers_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/power_loss_generated)
# Its classes run in four shards, so that ctest spreads them over its jobs.
set_tests_properties(robustness_readers_test PROPERTIES
  ENVIRONMENT "GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=0")
foreach(_i RANGE 1 3)
  add_test(NAME robustness_readers_test_${_i} COMMAND robustness_readers_test)
  set_tests_properties(robustness_readers_test_${_i} PROPERTIES TIMEOUT 600
    ENVIRONMENT "GTEST_TOTAL_SHARDS=4;GTEST_SHARD_INDEX=${_i}")
endforeach()
