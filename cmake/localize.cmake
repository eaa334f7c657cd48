# cmake -DLD=... -DNM=... -DOBJCOPY=... -DOUTPUT=... -DOBJECTS=a.o;b.o -P localize.cmake
# Links OBJECTS into one relocatable object and makes each of its strong
# definitions local but the pm420_ calls: a program that links the static
# library may then define progname, pm_error or any other internal name
# itself. Weak and unique definitions (inline functions, templates) stay
# global, since the linker may keep another object's copy of them in place
# of this one's.
execute_process(COMMAND ${LD} -r -o ${OUTPUT} ${OBJECTS} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${LD} -r: status ${rc}")
endif()
execute_process(COMMAND ${NM} -g --defined-only ${OUTPUT} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${NM}: status ${rc}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(internal "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]* [BDRT] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^pm420_")
      string(APPEND internal "${name}\n")
    endif()
  endif()
endforeach()
file(WRITE ${OUTPUT}.internal "${internal}")
execute_process(COMMAND ${OBJCOPY} --localize-symbols=${OUTPUT}.internal ${OUTPUT} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${OBJCOPY} --localize-symbols: status ${rc}")
endif()
