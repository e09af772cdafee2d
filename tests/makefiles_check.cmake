# Builds the man pages with Unix Makefiles, CMake's default generator on
# Unix, in a build folder of its own: unlike Ninja, Make creates no folder for
# a custom command's output, so a page whose folder the build does not create
# fails there alone.
#
#   cmake -DSOURCE_DIR=<source> -DBUILD_DIR=<empty dir> -P makefiles_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${BUILD_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BUILD_DIR}"
                        -G "Unix Makefiles" -DBUILD_TESTING=OFF -DKELVARA_BUILD_BENCH=OFF
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring with Unix Makefiles failed (${result}):\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target kelvara_man
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the man pages do not build with Unix Makefiles (${result}):\n${output}")
endif()
file(GLOB pages "${BUILD_DIR}/packaging/man/*.1*")
if(pages STREQUAL "")
    message(FATAL_ERROR "the Make build made no man page in ${BUILD_DIR}/packaging/man")
endif()
file(REMOVE_RECURSE "${BUILD_DIR}")
