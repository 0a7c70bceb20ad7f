# What a window program needs beside it on Windows: the program's icon, a
# qt.conf that points Qt at the program's own folder, and Qt's Russian texts
# (translations/qtbase_ru.qm) for the standard buttons and the folder chooser.
#
# The icon and the version come in as a resource script (windres).
enable_language(RC)

# Qt's own translations: the Qt kit's translations folder on Windows; the
# cross-build passes the build machine's (Debian's qttranslations5-l10n).
get_filename_component(VELM_QT_KIT_TRANSLATIONS "${Qt5Core_DIR}/../../../translations" ABSOLUTE)
set(VELM_QT_TRANSLATIONS_DIR "${VELM_QT_KIT_TRANSLATIONS}" CACHE PATH
    "Folder holding Qt's own qtbase_ru.qm")
set(VELM_QTBASE_RU_QM "${VELM_QT_TRANSLATIONS_DIR}/qtbase_ru.qm")
if(NOT EXISTS "${VELM_QTBASE_RU_QM}")
    message(WARNING "No ${VELM_QTBASE_RU_QM}: the standard buttons and the chooser stay in English "
                    "(set VELM_QT_TRANSLATIONS_DIR)")
endif()

# Plugins for a static Qt: the default ones (the Windows platform, the .ico
# reader, the Windows style) come with Qt5::Gui and Qt5::Widgets; the
# offscreen platform is added where the tests need it.
function(velm_windows_offscreen target)
    set_property(TARGET ${target} APPEND PROPERTY QT_PLUGINS Qt5::QOffscreenIntegrationPlugin)
endfunction()

# qt.conf and translations/qtbase_ru.qm beside TARGET's file.
function(velm_windows_runtime_files target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different
                ${CMAKE_SOURCE_DIR}/packaging/windows/qt.conf $<TARGET_FILE_DIR:${target}>/qt.conf)
    if(EXISTS "${VELM_QTBASE_RU_QM}")
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/translations
            COMMAND ${CMAKE_COMMAND} -E copy_if_different
                    ${VELM_QTBASE_RU_QM} $<TARGET_FILE_DIR:${target}>/translations/qtbase_ru.qm)
    endif()
endfunction()

function(velm_windows_program target)
    velm_windows_runtime_files(${target})
    # The program's icon in Explorer and on the taskbar, and its version.
    set(VELM_ICON_FILE ${CMAKE_SOURCE_DIR}/icon.ico)
    set(VELM_RC_TARGET ${target})
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/velm-tarrow.rc.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
