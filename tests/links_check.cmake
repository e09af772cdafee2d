# Fails when the program PROGRAM loads a shared library whose name matches
# the regular expression FORBIDDEN, as ldd lists them.
find_program(LDD ldd REQUIRED)
execute_process(COMMAND ${LDD} ${PROGRAM} OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd ${PROGRAM} failed (${status})")
endif()
# A listing without Qt would mean ldd listed nothing of use.
if(NOT listed MATCHES "libQt6Core")
    message(FATAL_ERROR "ldd lists no Qt for ${PROGRAM}:\n${listed}")
endif()
string(REGEX MATCHALL "[^\n]*(${FORBIDDEN})[^\n]*" loaded "${listed}")
if(loaded)
    message(FATAL_ERROR "${PROGRAM} loads ${loaded}")
endif()
message(STATUS "${PROGRAM} loads nothing matching ${FORBIDDEN}")
