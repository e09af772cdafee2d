# cmake -DSCDOC=<scdoc> [-DGZIP=<gzip>] -DINPUT=<page.scd> -DOUTPUT=<page> -P scdoc.cmake
# scdoc reads standard input and writes standard output; with GZIP the page is
# compressed (gzip -9n: no name or time in it) and OUTPUT names the .gz. A
# failed page leaves no output behind. The page's folder is made here: Ninja
# makes the folders of a command's outputs, Make does not.
cmake_path(GET OUTPUT PARENT_PATH folder)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}.roff"
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.roff")
    message(FATAL_ERROR "scdoc ${INPUT}: ${error}")
endif()
if(GZIP)
    execute_process(COMMAND "${GZIP}" -9n -c "${OUTPUT}.roff" OUTPUT_FILE "${OUTPUT}.tmp"
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    file(REMOVE "${OUTPUT}.roff")
    if(NOT result EQUAL 0)
        file(REMOVE "${OUTPUT}.tmp")
        message(FATAL_ERROR "gzip ${INPUT}: ${error}")
    endif()
else()
    file(RENAME "${OUTPUT}.roff" "${OUTPUT}.tmp")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
