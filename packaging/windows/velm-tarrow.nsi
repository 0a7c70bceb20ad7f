; The Windows installer of Velm Tarrow, built on Linux with makensis:
;   makensis -DVERSION=1.2.0 -DSTAGE=<folder with the program's files>
;            -DOUTFILE=<installer> packaging/windows/velm-tarrow.nsi
; STAGE holds velm-tarrow.exe, icon.ico, qt.conf and translations\qtbase_ru.qm.
;
; For all users under Program Files (administrator) or for the current user
; alone under its own programs folder, without administrator rights; the
; page asks, /AllUsers or /CurrentUser choose it on a silent (/S) run.
; The uninstaller removes what was installed and nothing else: conf.xml and
; the offload records live in the user's own folder and stay.

; A 64-bit installer for a 64-bit program (it also runs under a Wine
; without 32-bit support).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | STAGE | OUTFILE
  !error "give -DVERSION=, -DSTAGE= and -DOUTFILE="
!endif

!define NAME "Velm Tarrow"
!define EXE "velm-tarrow.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmTarrow"
; The folder the program starts in: it keeps conf.xml there, beside the
; records (velm-tarrow\offloads), so that both belong to the user.
!define WORK_FOLDER_NAME "velm-tarrow"

Name "${NAME}"
OutFile "${OUTFILE}"
BrandingText "${NAME} ${VERSION}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh

!define MUI_ICON "${STAGE}\icon.ico"
!define MUI_UNICON "${STAGE}\icon.ico"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${NAME} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${NAME}"

Function .onInit
  SetRegView 64
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; A running program finishes the file in hand and ends before its files are
; replaced or removed (--quit returns once it has).
!macro QuitRunningProgram
  ${If} ${FileExists} "$INSTDIR\${EXE}"
    ExecWait '"$INSTDIR\${EXE}" --quit'
  ${EndIf}
!macroend

; The user's own folder, whatever the install mode.
!macro UserWorkFolder VAR
  SetShellVarContext current
  StrCpy ${VAR} "$LOCALAPPDATA\${WORK_FOLDER_NAME}"
  ${If} $MultiUser.InstallMode == "AllUsers"
    SetShellVarContext all
  ${EndIf}
!macroend

Function StartProgram
  Var /GLOBAL work
  !insertmacro UserWorkFolder $work
  SetOutPath "$work"
  Exec '"$INSTDIR\${EXE}"'
FunctionEnd

Section "${NAME}" SecProgram
  SectionIn RO
  !insertmacro QuitRunningProgram

  SetOutPath "$INSTDIR"
  File "${STAGE}\${EXE}"
  File "${STAGE}\icon.ico"
  File "${STAGE}\qt.conf"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}\translations\qtbase_ru.qm"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The installing user's folder for conf.xml exists from the start; the
  ; shortcut names it through the variable, so that each user starts in
  ; their own.
  Var /GLOBAL own_work
  !insertmacro UserWorkFolder $own_work
  CreateDirectory "$own_work"
  StrCpy $OUTDIR "%LOCALAPPDATA%\${WORK_FOLDER_NAME}"
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\icon.ico" 0

  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $0 HKLM
  ${Else}
    StrCpy $0 HKCU
  ${EndIf}
  ${If} $0 == HKLM
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /AllUsers'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /AllUsers /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /CurrentUser'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /CurrentUser /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro QuitRunningProgram

  Delete "$SMPROGRAMS\${NAME}.lnk"

  ; The program's own start at log-in names this copy: it goes with it.
  ; Not the user's conf.xml, nor the records.
  ReadRegStr $0 HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${NAME}"
  ${If} $0 != ""
    Push $0
    Push "$INSTDIR\${EXE}"
    Call un.Contains
    Pop $1
    ${If} $1 == 1
      DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${NAME}"
    ${EndIf}
  ${EndIf}

  ${If} $MultiUser.InstallMode == "AllUsers"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${Else}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}

  ; The program's folder last: once it is gone, the uninstaller is done.
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\icon.ico"
  Delete "$INSTDIR\qt.conf"
  Delete "$INSTDIR\translations\qtbase_ru.qm"
  RMDir "$INSTDIR\translations"
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: whatever else lies there (a conf.xml of a portable start) stays.
  RMDir "$INSTDIR"
SectionEnd

; Pushes 1 when the first string holds the second, 0 otherwise.
Function un.Contains
  Exch $R1   ; needle
  Exch
  Exch $R0   ; haystack
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  StrLen $R2 $R1
  StrCpy $R3 0
  StrCpy $R4 0
  ${Do}
    StrCpy $R5 $R0 $R2 $R3
    ${If} $R5 == $R1
      StrCpy $R4 1
      ${Break}
    ${EndIf}
    ${If} $R5 == ""
      ${Break}
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
  StrCpy $R0 $R4
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Exch $R0
FunctionEnd
