# Makes the Debian package from the build (cpack -G DEB, in a folder of the
# test's own) and checks it as a maintainer would: lintian finds no error and
# no warning (its informational notes are listed), the changelog's latest
# entry is the package's version, and the package's logger unit, written as
# the package is made, starts the packaged logger.
#
#   cmake -DCPACK=<cpack> -DLINTIAN=<lintian> -DBUILD_DIR=<build> -DWORK_DIR=<empty dir>
#         -DVERSION=<x.y.z> -P package_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
                WORKING_DIRECTORY "${BUILD_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB packages "${WORK_DIR}/kelvara_${VERSION}_*.deb")
list(LENGTH packages count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack -G DEB (${result}) made ${count} package(s):\n${output}")
endif()

set(failures 0)
execute_process(COMMAND "${LINTIAN}" --display-info --no-tag-display-limit ${packages}
                RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE error)
string(REGEX MATCHALL "(^|\n)[EW]: [^\n]*" faults "${report}")
string(REGEX MATCHALL "(^|\n)I: [^\n]*" notes "${report}")
string(REPLACE "\n" "" notes "${notes}")
foreach(note IN LISTS notes)
    message(STATUS "lintian: ${note}")
endforeach()
if(faults OR NOT result EQUAL 0)
    message(SEND_ERROR "lintian (${result}) on ${packages}:\n${report}${error}")
    math(EXPR failures "${failures} + 1")
endif()

# The unit is written for /usr as the package is made (into the package's
# staging folder): it starts the logger where the package puts it.
set(root "${WORK_DIR}/root")
execute_process(COMMAND dpkg-deb -x ${packages} "${root}" RESULT_VARIABLE result)
set(unit "${root}/usr/lib/systemd/system/kelvara-logger.service")
if(NOT result EQUAL 0 OR NOT EXISTS "${unit}")
    message(SEND_ERROR "the package holds no ${unit}")
    math(EXPR failures "${failures} + 1")
else()
    file(STRINGS "${unit}" start REGEX "^ExecStart=")
    if(NOT start MATCHES "^ExecStart=/usr/bin/kelvara-logger ")
        message(SEND_ERROR "the package's unit starts: ${start}")
        math(EXPR failures "${failures} + 1")
    endif()
endif()

# lintian does not compare the changelog with the package's version.
execute_process(COMMAND gzip -dc "${root}/usr/share/doc/kelvara/changelog.gz"
                OUTPUT_VARIABLE changelog RESULT_VARIABLE result)
string(REGEX MATCH "^[^\n]*" latest "${changelog}")
if(NOT result EQUAL 0 OR NOT latest MATCHES "^kelvara \\(${VERSION}\\) ")
    message(SEND_ERROR "the changelog's latest entry is not version ${VERSION}: ${latest}")
    math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} problem(s) with the package")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
