# pm420::pm420, the shared library, and pm420::pm420-static.
include("${CMAKE_CURRENT_LIST_DIR}/pm420Targets.cmake")
