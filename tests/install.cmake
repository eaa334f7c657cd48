# cmake -DBUILD=... -DSOURCE=... [-DEMULATOR=...] -P install.cmake
# EMULATOR: a cross build's CMAKE_CROSSCOMPILING_EMULATOR, to run the
# installed program with.
set(prefix ${BUILD}/install-test)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/pm420 bin/pm420y4m share/man/man1/pm420.1.gz share/man/man1/pm420y4m.1.gz share/doc/pm420/copyright)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} ${prefix}/bin/pm420 ${prefix}/card ${SOURCE}/samples/testcard.ppm
                RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SIZE ${prefix}/card.Y ysize)
if(rc OR NOT err STREQUAL "" OR NOT ysize EQUAL 1536)
  message(FATAL_ERROR "installed pm420 failed: status ${rc}, ${ysize} luma bytes, ${err}")
endif()

execute_process(COMMAND ${EMULATOR} ${prefix}/bin/pm420y4m --raw -o ${prefix}/card.yuv ${SOURCE}/samples/testcard.ppm
                RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SIZE ${prefix}/card.yuv yuvsize)
if(rc OR NOT err STREQUAL "" OR NOT yuvsize EQUAL 2304)
  message(FATAL_ERROR "installed pm420y4m failed: status ${rc}, ${yuvsize} bytes, ${err}")
endif()

find_program(MAN man)
if(NOT MAN)
  # The test's SKIP_REGULAR_EXPRESSION matches this line: CMake before 3.29
  # has no way for a script to end with a status of its choosing.
  message("pm420-install-test-skipped: man is not installed, the page is not rendered")
  return()
endif()
foreach(page pm420 pm420y4m)
  execute_process(COMMAND ${MAN} --warnings -l ${prefix}/share/man/man1/${page}.1.gz
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(rc OR NOT warnings STREQUAL "" OR NOT text MATCHES "SYNOPSIS.*EXIT STATUS.*EXAMPLES")
    message(FATAL_ERROR "man page ${page}: status ${rc}\n${warnings}")
  endif()
endforeach()
