# The installed prefix at work: the test installs this build tree and builds
# small consumers against it with the same compiler and sanitizer flags.
if(TARGET install_prefix_test)
  set(_vzp_flags "")
  if(VZ_SANITIZE)
    set(_vzp_flags "-fsanitize=address,undefined")
  endif()
  target_compile_definitions(install_prefix_test PRIVATE
    VZ_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    VZ_CONSUMER_FLAGS="${_vzp_flags}")
endif()
