# cmake -DBUILD=... -P package.cmake: cpack -G DEB in the build folder makes
# a .deb of both programs, stripped, their gzipped man pages, the changelog,
# the licence and the lintian override of the static link.
find_program(DPKG_DEB dpkg-deb)
if(NOT DPKG_DEB)
  message("skipped: dpkg-deb is not installed, no package is made")
  return()
endif()
set(out ${BUILD}/package-test)
file(REMOVE_RECURSE ${out})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${out} WORKING_DIRECTORY ${BUILD}
                RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
file(GLOB debs ${out}/*.deb)
list(LENGTH debs count)
if(rc OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack -G DEB: status ${rc}, ${count} packages\n${log}")
endif()
execute_process(COMMAND ${DPKG_DEB} -c ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
message("${listing}")
foreach(file ./usr/bin/pm420 ./usr/bin/pm420y4m ./usr/share/man/man1/pm420.1.gz
             ./usr/share/man/man1/pm420y4m.1.gz ./usr/share/doc/pm420/copyright
             ./usr/share/doc/pm420/changelog.gz ./usr/share/lintian/overrides/pm420)
  string(FIND "${listing}" " ${file}\n" at)
  if(rc OR at EQUAL -1)
    message(FATAL_ERROR "not in the package: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${DPKG_DEB} -f ${debs} Package Version Depends OUTPUT_VARIABLE fields)
message("${fields}")
if(NOT fields MATCHES "Package: pm420\nVersion: 1.0\n")
  message(FATAL_ERROR "package fields:\n${fields}")
endif()

# The description: the summary, then lines of at most 80 columns.
execute_process(COMMAND ${DPKG_DEB} -f ${debs} Description OUTPUT_VARIABLE description)
string(REGEX REPLACE "\n$" "" description "${description}")
string(REPLACE "\n" ";" lines "${description}")
list(LENGTH lines count)
if(count LESS 2 OR NOT description MATCHES "^[^ \n][^\n]*\n ")
  message(FATAL_ERROR "no summary and extended description:\n${description}")
endif()
foreach(line IN LISTS lines)
  string(LENGTH "${line}" length)
  if(length GREATER 80)
    message(FATAL_ERROR "description line of ${length} columns: ${line}")
  endif()
endforeach()

set(root ${out}/root)
execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${root} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "dpkg-deb -x: status ${rc}")
endif()

# Stripped: no symbol table left in either program.
find_program(READELF readelf REQUIRED)
foreach(program pm420 pm420y4m)
  execute_process(COMMAND ${READELF} -S -W ${root}/usr/bin/${program} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(rc OR NOT sections MATCHES "\\.text" OR sections MATCHES "\\.symtab")
    message(FATAL_ERROR "usr/bin/${program} is not a stripped program (readelf status ${rc})")
  endif()
endforeach()

# Gzipped with -n, so that the same text gives the same bytes: no flags (a
# name would set one) and no time in the header.
foreach(file doc/pm420/changelog.gz man/man1/pm420.1.gz man/man1/pm420y4m.1.gz)
  file(READ ${root}/usr/share/${file} header LIMIT 8 HEX)
  if(NOT header STREQUAL "1f8b080000000000")
    message(FATAL_ERROR "${file}: not gzipped without a name and a time: ${header}")
  endif()
endforeach()

# The changelog's latest entry is the package's version.
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -dc ${root}/usr/share/doc/pm420/changelog.gz OUTPUT_VARIABLE changelog RESULT_VARIABLE rc)
string(REGEX MATCH "Version: [^\n]*" version "${fields}")
string(REPLACE "Version: " "" version "${version}")
if(rc OR NOT changelog MATCHES "^pm420 \\(([^)]*)\\) " OR NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "changelog's latest entry is not version ${version}:\n${changelog}")
endif()

# Every program in the package has its override, after the reason for it.
file(READ ${root}/usr/share/lintian/overrides/pm420 overrides)
if(NOT overrides MATCHES "^#")
  message(FATAL_ERROR "the lintian override gives no reason:\n${overrides}")
endif()
file(GLOB programs RELATIVE ${root} ${root}/usr/bin/*)
foreach(program IN LISTS programs)
  string(FIND "${overrides}" "pm420: statically-linked-binary [${program}]\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no lintian override for ${program}:\n${overrides}")
  endif()
endforeach()
