# cmake -DGZIP=<gzip> -DINPUT=<file> -DOUTPUT=<file.gz> -P gzip.cmake
# Compresses as Debian wants its documentation (gzip -9n: no name or time in
# it, the same bytes every build); a failure leaves no output behind.
execute_process(COMMAND "${GZIP}" -9n -c "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "gzip ${INPUT}: ${error}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
