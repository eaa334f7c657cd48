# The shared library's dynamic symbols: nothing that ends the process or
# jumps across its caller imported, and only pm420_ names exported. NM is
# the toolchain's nm, which reads a cross build's library too.
execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE imported RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[ \n]U (exit|_exit|_Exit|quick_exit|abort|longjmp|_longjmp|siglongjmp|__longjmp_chk)(@[^\n]*)?\n"
       forbidden "${imported}")
if(forbidden)
  message(FATAL_ERROR "${LIBRARY} imports: ${forbidden}")
endif()
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE exported)
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" symbols "${exported}")
set(count 0)
foreach(line ${symbols})
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  if(NOT name MATCHES "^pm420_" AND NOT name MATCHES "^PM420_1(@@PM420_1)?$")  # the version script's node
    message(FATAL_ERROR "${LIBRARY} exports ${name}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports nothing")
endif()
