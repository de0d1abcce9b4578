# The copy test copies the generated class of the power-loss test too.
if(NOT TARGET tools_vzcopy_vzcopy_test OR NOT TARGET vzdbgen)
  return()
endif()
target_sources(tools_vzcopy_vzcopy_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/power_loss_generated/crashdb.cpp)
target_include_directories(tools_vzcopy_vzcopy_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/power_loss_generated)
add_dependencies(tools_vzcopy_vzcopy_test vzcopy vzcheck)
