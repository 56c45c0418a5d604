; The Sentrel installer: the program folder under Program Files, a Start-menu entry,
; "Open with Sentrel" on .mdb files, the window's language, and an uninstaller.
;   makensis -DVERSION=x.y.z -DAPP_DIR=folder -DOUT_FILE=setup.exe sentrel.nsi
; APP_DIR holds what the zip holds (sentrel.exe, the converters, the DLLs, languages\).
Unicode true
Target amd64-unicode   ; a 64-bit installer for the 64-bit program
!include "MUI2.nsh"
!include "x64.nsh"

Name "Sentrel ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\Sentrel"
InstallDirRegKey HKLM "Software\Sentrel" "InstallDir"
RequestExecutionLevel admin
SetCompressor zlib

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sentrel"
!define MDB_VERB "Software\Classes\SystemFileAssociations\.mdb\shell\OpenWithSentrel"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The installer's language is the window's language (first: the silent default).
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Spanish"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Sentrel needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  !insertmacro MUI_LANGDLL_DISPLAY
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Sentrel"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${APP_DIR}\*.*"
  ; The marker of the chosen language beside the program.
  Delete "$INSTDIR\*.LNK"
  StrCmp $LANGUAGE ${LANG_FRENCH} 0 +3
    CopyFiles /SILENT "$INSTDIR\languages\FRENCH.LNK" "$INSTDIR"
    Goto marked
  StrCmp $LANGUAGE ${LANG_GERMAN} 0 +3
    CopyFiles /SILENT "$INSTDIR\languages\GERMAN.LNK" "$INSTDIR"
    Goto marked
  StrCmp $LANGUAGE ${LANG_ITALIAN} 0 +3
    CopyFiles /SILENT "$INSTDIR\languages\ITALIAN.LNK" "$INSTDIR"
    Goto marked
  StrCmp $LANGUAGE ${LANG_SPANISH} 0 +3
    CopyFiles /SILENT "$INSTDIR\languages\SPANISH.LNK" "$INSTDIR"
    Goto marked
  CopyFiles /SILENT "$INSTDIR\languages\ENGLISH.LNK" "$INSTDIR"
  marked:

  CreateDirectory "$SMPROGRAMS\Sentrel"
  CreateShortcut "$SMPROGRAMS\Sentrel\Sentrel.lnk" "$INSTDIR\sentrel.exe"
  CreateShortcut "$SMPROGRAMS\Sentrel\Uninstall Sentrel.lnk" "$INSTDIR\uninstall.exe"

  ; "Open with Sentrel" in the context menu of .mdb files: the update starts once linked.
  WriteRegStr HKLM "${MDB_VERB}" "" "Open with Sentrel"
  WriteRegStr HKLM "${MDB_VERB}\command" "" '"$INSTDIR\sentrel.exe" "%1"'

  WriteRegStr HKLM "Software\Sentrel" "InstallDir" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Sentrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sentrel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Sentrel\Sentrel.lnk"
  Delete "$SMPROGRAMS\Sentrel\Uninstall Sentrel.lnk"
  RMDir "$SMPROGRAMS\Sentrel"
  DeleteRegKey HKLM "${MDB_VERB}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Sentrel"
  ; Only what the installer put there; a file of the user's keeps the folder.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\*.LNK"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\languages"
  RMDir "$INSTDIR"
SectionEnd
