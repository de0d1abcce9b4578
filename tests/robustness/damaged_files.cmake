# The damaged-files test opens every file with vzinfo's probe class too,
# which lives with its program.
if(TARGET robustness_damaged_files_test)
  target_include_directories(robustness_damaged_files_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/vzinfo)
endif()
