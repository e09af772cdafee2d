# cmake -DSCDOC=<scdoc> -DINPUT=<page.scd> -DOUTPUT=<page> -P scdoc.cmake
# scdoc reads standard input and writes standard output; a failed page leaves
# no output behind. The page's folder is made here: Ninja makes the folders of
# a command's outputs, Make does not.
cmake_path(GET OUTPUT PARENT_PATH folder)
file(MAKE_DIRECTORY "${folder}")
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}.tmp"
                RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "scdoc ${INPUT}: ${error}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
