# cmake -DBUILD=... -DSOURCE=... -DLIBDIR=... [-DEMULATOR=...] -P install.cmake
# EMULATOR: a cross build's CMAKE_CROSSCOMPILING_EMULATOR, to run the
# installed program with.
set(prefix ${BUILD}/install-test)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/pm420 bin/pm420y4m share/man/man1/pm420.1.gz share/man/man1/pm420y4m.1.gz share/doc/pm420/copyright
             include/pm420.h ${LIBDIR}/libpm420.a ${LIBDIR}/libpm420.so.1.0.0 ${LIBDIR}/pkgconfig/pm420.pc
             ${LIBDIR}/cmake/pm420/pm420Config.cmake ${LIBDIR}/cmake/pm420/pm420ConfigVersion.cmake
             share/man/man3/pm420.3.gz)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The links a program loads through and a build links with.
foreach(link libpm420.so.1:libpm420.so.1.0.0 libpm420.so:libpm420.so.1)
  string(REPLACE ":" ";" link "${link}")
  list(GET link 0 name)
  list(GET link 1 target)
  file(READ_SYMLINK ${prefix}/${LIBDIR}/${name} points)
  if(NOT points STREQUAL target)
    message(FATAL_ERROR "${LIBDIR}/${name} links to ${points}, not ${target}")
  endif()
endforeach()
# pm420.pc names the prefix it was installed under, which is not the one
# the build was configured for.
file(STRINGS ${prefix}/${LIBDIR}/pkgconfig/pm420.pc pc)
list(FIND pc "prefix=${prefix}" prefixline)
list(FIND pc "libdir=\${prefix}/${LIBDIR}" libdirline)
if(prefixline EQUAL -1 OR libdirline EQUAL -1)
  message(FATAL_ERROR "pm420.pc does not name the prefix ${prefix}:\n${pc}")
endif()
# The packages are only in the packages: a plain install has the programs'
# documentation alone.
file(GLOB docs RELATIVE ${prefix}/share/doc ${prefix}/share/doc/*)
if(NOT docs STREQUAL "pm420")
  message(FATAL_ERROR "documentation folders installed: ${docs}")
endif()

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
foreach(page man1/pm420.1 man1/pm420y4m.1 man3/pm420.3)
  execute_process(COMMAND ${MAN} --warnings -l ${prefix}/share/man/${page}.gz
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  set(sections "SYNOPSIS.*EXIT STATUS.*EXAMPLES")
  if(page MATCHES "3$")
    set(sections "SYNOPSIS.*RETURN VALUE.*PM420_ERR_MEMORY.*EXAMPLES")
  endif()
  if(rc OR NOT warnings STREQUAL "" OR NOT text MATCHES "${sections}")
    message(FATAL_ERROR "man page ${page}: status ${rc}\n${warnings}")
  endif()
endforeach()

# pm420(3) lists every call, type and constant of the header: the error
# codes, the format's values, the layouts, the notes and the version's
# parts. (PM420_API is the header's own, for building the library.)
execute_process(COMMAND ${MAN} -l ${prefix}/share/man/man3/pm420.3.gz OUTPUT_VARIABLE text ERROR_QUIET)
string(REGEX REPLACE "[\u2010-]\n *" "" text "${text}")  # words hyphenated at a line's end
file(READ ${SOURCE}/include/pm420.h header)
string(REGEX MATCHALL "PM420_API [^;]* (pm420_[a-z0-9_]+)\\(|PM420_[A-Z0-9_]+ =|#define PM420_[A-Z0-9_]+ |typedef struct pm420_[a-z0-9_]+|\\(\\*pm420_[a-z0-9_]+\\)"
       names "${header}")
list(FILTER names EXCLUDE REGEX "^#define PM420_API ")
list(LENGTH names count)
if(count LESS 60)
  message(FATAL_ERROR "only ${count} names found in pm420.h: ${names}")
endif()
set(missing "")
foreach(name IN LISTS names)
  string(REGEX REPLACE "^PM420_API " "" name "${name}")
  string(REGEX MATCH "(pm420_[a-z0-9_]+|PM420_[A-Z0-9_]+)" name "${name}")
  # The whole name: PM420_RGB is not in PM420_RGBA, nor pm420_convert in
  # pm420_convert_rowpair.
  if(NOT text MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "pm420(3) does not mention ${missing}")
endif()
