# Runs lupdate over the sources into a copy of the Russian translation and
# fails when any text the user reads has no Russian line (or an old one is
# left that no source has any more).
file(MAKE_DIRECTORY ${WORK})
configure_file(${SOURCE}/translations/velm-tarrow_ru.ts ${WORK}/velm-tarrow_ru.ts COPYONLY)
execute_process(
    COMMAND ${LUPDATE} -no-obsolete -locations none src/interface src/main.cpp -ts ${WORK}/velm-tarrow_ru.ts
    WORKING_DIRECTORY ${SOURCE}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "lupdate failed: ${output}")
endif()
file(READ ${WORK}/velm-tarrow_ru.ts updated)
string(REGEX MATCHALL "<source>[^<]*</source>[ \n]*<translation type=\"unfinished\"" missing "${updated}")
if(missing)
    message(FATAL_ERROR "Texts without their Russian line:\n${missing}")
endif()
file(READ ${SOURCE}/translations/velm-tarrow_ru.ts stored)
if(NOT updated STREQUAL stored)
    message(FATAL_ERROR "translations/velm-tarrow_ru.ts is not up to date with the sources: run lupdate (see the README)")
endif()
message(STATUS "${output}")
