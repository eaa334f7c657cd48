# cmake -DBUILD=... -DSOURCE=... -DLIBDIR=... -DCC=... -DCXX=... -DY4M=... -P examples.cmake:
# the library's examples built against an installed tree as the Makefile's
# comment says (PKG_CONFIG_PATH on make's command line), linked to the
# shared library and to libpm420.a, and the program of pm420(3) as its
# page gives it; each run on streams of every kind in the default format
# and in others, against pm420y4m --raw with the same options.
find_program(MAKE make)
find_program(PKG_CONFIG pkg-config)
if(NOT MAKE OR NOT PKG_CONFIG)
  # The test's SKIP_REGULAR_EXPRESSION matches this line.
  message("pm420-examples-test-skipped: make or pkg-config is not installed")
  return()
endif()
set(prefix ${BUILD}/examples-test)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix} RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed")
endif()
# Only what the command line gives reaches the builds.
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{MAKEFLAGS})
set(pkgconfigpath ${prefix}/${LIBDIR}/pkgconfig)

foreach(link shared static)
  file(COPY ${SOURCE}/examples/ DESTINATION ${prefix}/${link})
  set(static "")
  if(link STREQUAL "static")
    set(static STATIC=1)
  endif()
  execute_process(COMMAND ${MAKE} -C ${prefix}/${link} CC=${CC} CXX=${CXX} PKG_CONFIG_PATH=${pkgconfigpath} ${static}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(rc)
    message(FATAL_ERROR "make ${static} with PKG_CONFIG_PATH=${pkgconfigpath} failed:\n${log}")
  endif()
endforeach()

# The program of the page's EXAMPLES, its escapes undone, built as the page
# says.
file(READ ${SOURCE}/docs/pm420.3 page)
string(FIND "${page}" ".SH EXAMPLES" at)
string(SUBSTRING "${page}" ${at} -1 page)
if(NOT page MATCHES "\n\\.EX\n([^\n]*#include.*)\n\\.EE\n\\.PP\nBuilt with")
  message(FATAL_ERROR "no program in pm420(3)'s EXAMPLES")
endif()
set(program "${CMAKE_MATCH_1}\n")
string(REPLACE "\\-" "-" program "${program}")
string(REPLACE "\\e" "\\" program "${program}")
file(WRITE ${prefix}/manual/frames.c "${program}")
set(ENV{PKG_CONFIG_PATH} ${pkgconfigpath})
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs pm420 OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -pedantic -Werror -o ${prefix}/manual/frames
                        ${prefix}/manual/frames.c ${flags} RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(rc)
  message(FATAL_ERROR "pm420(3)'s program does not build:\n${log}\n${program}")
endif()

# Inputs: the sample; two images of an odd size in two plain encodings;
# a plain pixmap of maxval 1000; and the odd pair with its second image cut
# short, which each program refuses with the image named, keeping the
# frames before it.
set(odd "P2\n5 3\n9\n0 1 2 3 4\n5 6 7 8 9\n9 8 7 6 5\nP1 5 3 10101 01010 11111\n")
set(wide "P3 7 5 1000\n")
foreach(i RANGE 1 105)
  math(EXPR sample "${i} * 397 % 1001")
  string(APPEND wide "${sample} ")
endforeach()
file(WRITE ${prefix}/odd.pnm "${odd}")
file(WRITE ${prefix}/wide.ppm "${wide}\n")
file(WRITE ${prefix}/cut.pnm "P2\n5 3\n9\n0 1 2 3 4\n5 6 7 8 9\n9 8 7 6 5\nP1 5 3 10101 0101")
set(inputs ${SOURCE}/samples/testcard.ppm ${prefix}/odd.pnm ${prefix}/wide.ppm ${prefix}/cut.pnm)

function(run program options input status output)
  separate_arguments(options UNIX_COMMAND "${options}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${program} ${options} ${input}
                          ${output} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc STREQUAL status)
    message(FATAL_ERROR "${program} ${options} ${input}: status ${rc}, not ${status}\n${err}")
  endif()
  if(status AND NOT err MATCHES "cut.pnm: image 2: ")
    message(FATAL_ERROR "${program} ${options} ${input}: not the message of image 2:\n${err}")
  endif()
endfunction()

set(formats "" "--matrix 709 --depth 10 --chroma 422" "--matrix 2020 --range full --rounding nearest --depth 16 --chroma 444"
            "--chroma mono --depth 12" "--siting left --depth 10" "--siting left --chroma 422 --range full"
            "--siting topleft --matrix 2020 --depth 10")
foreach(options IN LISTS formats)
  set(programs ${prefix}/shared/frames-c ${prefix}/shared/frames-cpp ${prefix}/static/frames-c ${prefix}/static/frames-cpp)
  if(options STREQUAL "--matrix 709 --depth 10 --chroma 422")
    list(APPEND programs ${prefix}/manual/frames)
  endif()
  foreach(input IN LISTS inputs)
    set(status 0)
    if(input MATCHES "cut.pnm$")
      set(status 1)
    endif()
    separate_arguments(y4moptions UNIX_COMMAND "--raw -q ${options}")
    execute_process(COMMAND ${Y4M} ${y4moptions} --no-atomic -o ${prefix}/want.yuv ${input} RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc STREQUAL status)
      message(FATAL_ERROR "pm420y4m ${options} ${input}: status ${rc}")
    endif()
    foreach(program IN LISTS programs)
      file(REMOVE ${prefix}/got.yuv)
      set(given "${options}")
      if(program MATCHES "manual")
        set(given "")  # its format is its own
      endif()
      run(${program} "${given}" ${input} ${status} ${prefix}/got.yuv)
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${prefix}/want.yuv ${prefix}/got.yuv RESULT_VARIABLE differ)
      if(differ)
        message(FATAL_ERROR "${program} ${options} ${input}: not pm420y4m --raw's bytes")
      endif()
    endforeach()
  endforeach()
endforeach()
