# Installs the build into a prefix of its own and checks what a user gets
# there: the programs run, each has its man page covering every option its
# help lists, the desktop entry finds its program and icon, every link of the
# installed README leads to an installed file, and the logger's systemd unit
# names the installed program with options it takes.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<empty dir> -DVERSION=<x.y.z>
#         -DMAN_PAGES=ON|OFF -P install_check.cmake
cmake_minimum_required(VERSION 3.25)

set(failures 0)
macro(fail text)
    message(SEND_ERROR "${text}")
    math(EXPR failures "${failures} + 1")
endmacro()
macro(expect_file path)
    if(NOT EXISTS "${path}")
        fail("not installed: ${path}")
    endif()
endmacro()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

# The programs, run from where they were installed.
set(programs kelvara kelvara-logger kelvara-export kelvara-dump)
if(UNIX)
    list(APPEND programs kelvara-sim)
endif()
foreach(program IN LISTS programs)
    set(path "${PREFIX}/bin/${program}")
    if(NOT EXISTS "${path}")
        fail("not installed: ${path}")
        continue()
    endif()
    execute_process(COMMAND "${path}" --version RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE error)
    if(NOT result EQUAL 0 OR NOT output MATCHES "^(Kelvara|${program}) ${VERSION}\n$")
        fail("${program} --version: status ${result}, \"${output}\" ${error}")
    endif()
endforeach()

# The logger's help points at its man page and at the alarms' documentation
# where it is installed, whatever the prefix; every document the window's and
# the logger's help name is installed there (none is a path in the source
# tree). The help wraps long lines, at a space or within a word: they are
# joined again first.
execute_process(COMMAND "${PREFIX}/bin/kelvara-logger" --help OUTPUT_VARIABLE help)
string(REGEX REPLACE "\n +" "" help "${help}")
set(alarms_doc "${PREFIX}/share/doc/kelvara/docs/alarms.md")
foreach(named "kelvara-logger(1)" "${alarms_doc}")
    string(FIND "${help}" "${named}" at)
    if(at EQUAL -1)
        fail("kelvara-logger --help does not name ${named}: ${help}")
    endif()
endforeach()
expect_file("${alarms_doc}")
foreach(program kelvara kelvara-logger)
    execute_process(COMMAND "${PREFIX}/bin/${program}" --help OUTPUT_VARIABLE help)
    string(REGEX REPLACE "\n +" "" help "${help}")
    string(REGEX MATCHALL "[^ ]*docs/[A-Za-z0-9_-]+\\.md" documents "${help}")
    foreach(document IN LISTS documents)
        # A word joined in front ("See/usr/...") is not part of the path.
        string(FIND "${document}" "/" slash)
        string(SUBSTRING "${document}" ${slash} -1 document)
        if(NOT EXISTS "${document}")
            fail("${program} --help names ${document}, which is not installed")
        endif()
    endforeach()
endforeach()

# Man pages, one for every program, compressed where gzip is (as Debian
# wants them): every long option the help lists is in the page.
if(MAN_PAGES)
    find_program(MAN man)
    find_program(GZIP gzip)
    foreach(program IN LISTS programs)
        set(page "${PREFIX}/share/man/man1/${program}.1")
        if(GZIP)
            string(APPEND page .gz)
        endif()
        if(NOT EXISTS "${page}")
            fail("not installed: ${page}")
            continue()
        endif()
        if(GZIP)
            execute_process(COMMAND "${GZIP}" -dc "${page}" OUTPUT_VARIABLE roff
                            RESULT_VARIABLE result)
            if(NOT result EQUAL 0)
                fail("${page} is not gzip's")
                continue()
            endif()
        else()
            file(READ "${page}" roff)
        endif()
        if(NOT roff MATCHES "\n\\.TH \"${program}\" \"1\"")
            fail("${page} is not ${program}(1)")
        endif()
        # An example's command continued on an indented line ends with a
        # backslash (roff's \\), so that pasted it stays one command.
        string(REGEX MATCH "\n[^ .\n][^\n]*[^\\]\n +[^ \n][^\n]*" unjoined "${roff}")
        if(unjoined)
            fail("${page}: a command goes on without a backslash:${unjoined}")
        endif()
        execute_process(COMMAND "${PREFIX}/bin/${program}" --help OUTPUT_VARIABLE help)
        string(REGEX MATCHALL "\n  (-[a-zA-Z], )?--[a-z][a-z-]*" options "${help}")
        if(options STREQUAL "")
            fail("${program} --help lists no options: ${help}")
        endif()
        foreach(option IN LISTS options)
            string(REGEX REPLACE ".*(--[a-z-]+)$" "\\1" option "${option}")
            string(FIND "${roff}" "\\fB${option}\\fR" at)
            if(at EQUAL -1)
                fail("${page} does not describe ${option}")
            endif()
        endforeach()
        if(MAN)
            execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80
                                    "${MAN}" --warnings -l "${page}"
                            RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE warnings)
            if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
                fail("man ${page}: status ${result}: ${warnings}")
            endif()
        endif()
    endforeach()
endif()

# The desktop entry: valid, and its program and icon are installed.
set(desktop "${PREFIX}/share/applications/kelvara.desktop")
if(NOT EXISTS "${desktop}")
    fail("not installed: ${desktop}")
else()
    file(STRINGS "${desktop}" exec REGEX "^Exec=")
    file(STRINGS "${desktop}" icon REGEX "^Icon=")
    string(REGEX REPLACE "^Exec=([^ ]+).*" "\\1" exec "${exec}")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    expect_file("${PREFIX}/bin/${exec}")
    expect_file("${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg")
    find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
    if(DESKTOP_FILE_VALIDATE)
        execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}"
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
        if(NOT result EQUAL 0 OR NOT output STREQUAL "")
            fail("desktop-file-validate ${desktop}: ${output}")
        endif()
    endif()
endif()

set(docdir "${PREFIX}/share/doc/kelvara")
expect_file("${docdir}/docs/recording-format.md")
expect_file("${docdir}/examples/logger.conf")
expect_file("${docdir}/copyright")
if(MAN_PAGES AND GZIP)
    expect_file("${docdir}/changelog.gz")
endif()
# Every relative link of the README (its pictures too) leads to a file
# installed beside it.
if(NOT EXISTS "${docdir}/README.md")
    fail("not installed: ${docdir}/README.md")
else()
    file(READ "${docdir}/README.md" readme)
    # CMake's lists keep a ';' between square brackets as it is, so matches
    # holding the "](" would not come apart: each target follows a marker.
    string(REPLACE "](" "\n(link)" readme "${readme}")
    string(REGEX MATCHALL "\\(link\\)[^)]*" links "${readme}")
    set(relative_links 0)
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\(link\\)([^#]*).*$" "\\1" target "${link}")
        if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
            continue()
        endif()
        math(EXPR relative_links "${relative_links} + 1")
        if(NOT EXISTS "${docdir}/${target}")
            fail("the installed README links ${target}, which is not installed")
        endif()
    endforeach()
    if(relative_links EQUAL 0)
        fail("no relative link found in ${docdir}/README.md")
    endif()
endif()

# The service: it starts the installed logger, with options the logger takes
# (so that, with no port there, it fails at the port and not at the options).
if(CMAKE_HOST_SYSTEM_NAME STREQUAL "Linux")
    set(unit "${PREFIX}/lib/systemd/system/kelvara-logger.service")
    if(NOT EXISTS "${unit}")
        fail("not installed: ${unit}")
    else()
        file(READ "${unit}" text)
        string(REPLACE "\\\n" " " text "${text}")
        string(REGEX MATCH "\nExecStart=([^\n]*)" line "${text}")
        separate_arguments(command UNIX_COMMAND "${CMAKE_MATCH_1}")
        list(POP_FRONT command logger)
        if(NOT logger STREQUAL "${PREFIX}/bin/kelvara-logger")
            fail("${unit} starts ${logger}")
        endif()
        set(port "${PREFIX}/no-such-port")
        list(TRANSFORM command REPLACE "^\\\${KELVARA_PORT}$" "${port}")
        list(REMOVE_ITEM command "$KELVARA_LOGGER_ARGS")
        execute_process(COMMAND "${PREFIX}/bin/kelvara-logger" ${command}
                        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
        if(NOT result EQUAL 2 OR NOT error MATCHES "^kelvara-logger: cannot open ${port}:")
            fail("the unit's kelvara-logger ${command}: status ${result}: ${error}")
        endif()

        find_program(SYSTEMD_ANALYZE systemd-analyze)
        if(SYSTEMD_ANALYZE)
            # Its Documentation= man page is looked up in the prefix.
            set(man_check --man=yes)
            if(NOT MAN_PAGES)
                set(man_check --man=no)
            endif()
            execute_process(COMMAND "${CMAKE_COMMAND}" -E env "MANPATH=${PREFIX}/share/man:"
                                    "${SYSTEMD_ANALYZE}" verify ${man_check} "${unit}"
                            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT result EQUAL 0 OR NOT output STREQUAL "")
                fail("systemd-analyze verify ${unit}: ${output}")
            endif()
            execute_process(COMMAND "${SYSTEMD_ANALYZE}" security --offline=true
                                    --threshold=40 "${unit}"
                            RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
            if(NOT result EQUAL 0)
                string(REGEX MATCH "Overall exposure level[^\n]*" level "${output}")
                fail("systemd-analyze security ${unit}: ${level} (at most 4.0 wanted)")
            endif()
        endif()
    endif()
endif()

if(failures GREATER 0)
    message(FATAL_ERROR "${failures} problem(s) with the installed files")
endif()
