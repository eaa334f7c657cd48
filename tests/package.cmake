# cmake -DBUILD=... -DLIBDIR=usr/lib/... -DSYMBOLS=... [-DCROSS=ON] -P package.cmake:
# cpack -G DEB in the build folder makes three packages: pm420, both
# programs, stripped, their gzipped man pages and the lintian override of
# the static link; libpm420-1, the shared library; libpm420-dev, what
# building against it takes. Each has the changelog and the licence.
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
if(rc OR NOT count EQUAL 3)
  message(FATAL_ERROR "cpack -G DEB: status ${rc}, ${count} packages\n${log}")
endif()

# Each package: its files, its fields, and a description of a summary and
# lines of at most 80 columns.
set(pm420_files ./usr/bin/pm420 ./usr/bin/pm420y4m ./usr/share/man/man1/pm420.1.gz
                ./usr/share/man/man1/pm420y4m.1.gz ./usr/share/lintian/overrides/pm420)
set(libpm420-1_files ./${LIBDIR}/libpm420.so.1.0.0 "./${LIBDIR}/libpm420.so.1 -> libpm420.so.1.0.0")
set(libpm420-dev_files ./usr/include/pm420.h ./${LIBDIR}/libpm420.a "./${LIBDIR}/libpm420.so -> libpm420.so.1"
                       ./${LIBDIR}/pkgconfig/pm420.pc ./${LIBDIR}/cmake/pm420/pm420Config.cmake
                       ./${LIBDIR}/cmake/pm420/pm420ConfigVersion.cmake ./${LIBDIR}/cmake/pm420/pm420Targets.cmake
                       ./usr/share/man/man3/pm420.3.gz)
set(pm420_depends "")
set(libpm420-1_depends "Depends: [^\n]*libc6 ")
if(CROSS)
  set(libpm420-1_depends "")
endif()
set(libpm420-dev_depends "Depends: libpm420-1 \\(= 1.0\\)\n")
find_program(GZIP gzip REQUIRED)
foreach(package pm420 libpm420-1 libpm420-dev)
  file(GLOB deb ${out}/${package}_1.0_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no package ${package}_1.0:\n${debs}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  message("${listing}")
  foreach(file ${${package}_files} ./usr/share/doc/${package}/copyright ./usr/share/doc/${package}/changelog.gz)
    string(FIND "${listing}" " ${file}\n" at)
    if(rc OR at EQUAL -1)
      message(FATAL_ERROR "not in ${package}: ${file}")
    endif()
  endforeach()
  # Nothing is in two packages, so that all three install together.
  string(REGEX MATCHALL " \\./[^\n]*[^/]\n" entries "${listing}")
  foreach(entry IN LISTS entries)
    foreach(other IN LISTS seen)
      string(FIND "${other}" "${entry}" at)
      if(NOT at EQUAL -1)
        message(FATAL_ERROR "in two packages: ${entry}")
      endif()
    endforeach()
  endforeach()
  list(APPEND seen "${listing}")

  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Package Version Depends OUTPUT_VARIABLE fields)
  message("${fields}")
  if(NOT fields MATCHES "^Package: ${package}\nVersion: 1.0\n${${package}_depends}")
    message(FATAL_ERROR "package fields:\n${fields}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -f ${deb} Description OUTPUT_VARIABLE description)
  string(REGEX REPLACE "\n$" "" description "${description}")
  string(REPLACE "\n" ";" lines "${description}")
  list(LENGTH lines count)
  if(count LESS 2 OR NOT description MATCHES "^[^ \n][^\n]*\n ")
    message(FATAL_ERROR "no summary and extended description:\n${description}")
  endif()
  # Three packages of one source: each says which part of it it holds.
  string(REPLACE "\n " " " flowing "${description}")
  if(NOT flowing MATCHES "[.] This package holds ")
    message(FATAL_ERROR "${package}'s description does not say what the package holds:\n${description}")
  endif()
  foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length GREATER 80)
      message(FATAL_ERROR "description line of ${length} columns: ${line}")
    endif()
  endforeach()

  # The changelog's latest entry is the package's version.
  set(root ${out}/${package})
  execute_process(COMMAND ${DPKG_DEB} -x ${deb} ${root} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "dpkg-deb -x ${package}: status ${rc}")
  endif()
  execute_process(COMMAND ${GZIP} -dc ${root}/usr/share/doc/${package}/changelog.gz OUTPUT_VARIABLE changelog
                  RESULT_VARIABLE rc)
  if(rc OR NOT changelog MATCHES "^pm420 \\(([^)]*)\\) " OR NOT CMAKE_MATCH_1 STREQUAL "1.0")
    message(FATAL_ERROR "${package}: the changelog's latest entry is not version 1.0:\n${changelog}")
  endif()
endforeach()

# The runtime package: the shared library, stripped, under its soname; its
# shlibs and symbols files for the packages built against it, and dpkg's
# ldconfig trigger in place of maintainer scripts.
find_program(READELF readelf REQUIRED)
set(root ${out}/libpm420-1)
execute_process(COMMAND ${READELF} -d -S -W ${root}/${LIBDIR}/libpm420.so.1.0.0 OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(rc OR NOT sections MATCHES "\\(SONAME\\) *Library soname: \\[libpm420\\.so\\.1\\]" OR sections MATCHES "\\.symtab")
  message(FATAL_ERROR "libpm420.so.1.0.0 is not a stripped library of soname libpm420.so.1:\n${sections}")
endif()
set(control ${out}/libpm420-1-control)
file(GLOB deb ${out}/libpm420-1_1.0_*.deb)
execute_process(COMMAND ${DPKG_DEB} -e ${deb} ${control} RESULT_VARIABLE rc)
file(GLOB scripts RELATIVE ${control} ${control}/*)
list(SORT scripts)
if(rc OR NOT scripts STREQUAL "control;md5sums;shlibs;symbols;triggers")
  message(FATAL_ERROR "libpm420-1's control files: ${scripts}")
endif()
file(READ ${control}/shlibs shlibs)
file(READ ${control}/triggers triggers)
file(READ ${control}/symbols symbols)
file(READ ${SYMBOLS} expected)
if(NOT shlibs STREQUAL "libpm420 1 libpm420-1 (>= 1.0)\n" OR NOT triggers STREQUAL "activate-noawait ldconfig\n"
   OR NOT symbols STREQUAL expected)
  message(FATAL_ERROR "libpm420-1: shlibs\n${shlibs}triggers\n${triggers}symbols\n${symbols}")
endif()

set(root ${out}/pm420)
# Stripped: no symbol table left in either program.
foreach(program pm420 pm420y4m)
  execute_process(COMMAND ${READELF} -S -W ${root}/usr/bin/${program} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(rc OR NOT sections MATCHES "\\.text" OR sections MATCHES "\\.symtab")
    message(FATAL_ERROR "usr/bin/${program} is not a stripped program (readelf status ${rc})")
  endif()
endforeach()

# Gzipped with -n, so that the same text gives the same bytes: no flags (a
# name would set one) and no time in the header.
foreach(file pm420/usr/share/doc/pm420/changelog.gz pm420/usr/share/man/man1/pm420.1.gz
             pm420/usr/share/man/man1/pm420y4m.1.gz libpm420-dev/usr/share/man/man3/pm420.3.gz)
  file(READ ${out}/${file} header LIMIT 8 HEX)
  if(NOT header STREQUAL "1f8b080000000000")
    message(FATAL_ERROR "${file}: not gzipped without a name and a time: ${header}")
  endif()
endforeach()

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
