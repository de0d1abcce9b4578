# The result-type test compiles small units with the tree's compiler.
if(TARGET lib_result_test)
  target_compile_definitions(lib_result_test PRIVATE VZ_CXX_COMPILER="${CMAKE_CXX_COMPILER}")
endif()
