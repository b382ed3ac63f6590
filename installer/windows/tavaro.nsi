; The Windows installer of Tavaro. Built by scripts/windows/make-installer,
; which passes these with -D:
;   VERSION     the project's version, as in CMakeLists.txt (2.2)
;   VERSION4    the same in four parts for the file's version resource (2.2.0.0)
;   DIST        the folder whose contents are installed (tavaro.exe and its DLLs)
;   FILES_NSH   a generated list of Delete/RMDir lines for the files of DIST
;   ICON        the installer's and uninstaller's icon
;   OUTFILE     where Tavaro_Setup.exe is written
;
; Per user, no administrator rights: everything goes below the user's own
; folders and HKCU. Command line (besides NSIS's own /S and /D=DIR):
;   Tavaro_Setup.exe [/S] [/AUTOSTART=1|0]
;   uninstall.exe    [/S] [/REMOVEDATA]

!ifndef VERSION | VERSION4 | DIST | FILES_NSH | ICON | OUTFILE
  !error "run scripts/windows/make-installer, which defines VERSION, VERSION4, DIST, FILES_NSH, ICON and OUTFILE"
!endif

; 64-bit Unicode stub: the default 32-bit one cannot run where there is no
; 32-bit subsystem (64-bit-only Wine), and Tavaro itself is 64-bit only.
Target amd64-unicode
SetCompressor /SOLID lzma
; Without an asInvoker manifest, Windows' installer detection would ask for
; administrator rights just because the file name contains "Setup".
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include nsDialogs.nsh

!define APP_NAME "Tavaro"
!define APP_EXE "tavaro.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavaro"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Tavaro"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tavaro"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${APP_NAME}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "This will install ${APP_NAME} ${VERSION}, voice dictation for any application, for your Windows account only. No administrator rights are needed.$\r$\n$\r$\nYou need a microphone. Click Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Options:"
!define MUI_PAGE_HEADER_TEXT "Choose Options"
!define MUI_PAGE_HEADER_SUBTEXT "Choose how ${APP_NAME} starts."
!define MUI_COMPONENTSPAGE_TEXT_TOP "${APP_NAME} is installed in your own folder ($INSTDIR) with a Start-menu entry. Untick the option below if you prefer to start it yourself."
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP_NAME} now"
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var RemoveData
Var DataCheckbox

Section "-${APP_NAME}" SecApp
  Call RefuseWhileRunning
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; The installer never lands in what it installs, even when written into DIST.
  File /r /x "Tavaro_Setup.exe" "${DIST}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; SetOutPath above makes the install folder the shortcut's working folder.
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start ${APP_NAME} when I sign in" SecAutostart
  ; --startup holds the window back while the desktop session settles.
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\${APP_EXE}" --startup'
SectionEnd

Section "-autostart declined"
  ; A reinstall without the option takes back an earlier one.
  ${IfNot} ${SectionIsSelected} ${SecAutostart}
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} needs 64-bit Windows 10 or 11." /SD IDOK
    Abort
  ${EndIf}

  ; An update keeps the earlier choice: no Run value after an install means
  ; the user turned autostart off.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 != ""
  ${AndIf} $1 == ""
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      !insertmacro SelectSection ${SecAutostart}
    ${ElseIf} $R1 == "0"
      !insertmacro UnselectSection ${SecAutostart}
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "Unknown value for /AUTOSTART: use /AUTOSTART=1 or /AUTOSTART=0." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; A running tavaro.exe cannot be replaced or removed; opening it for writing
; fails while it runs, which tells us before anything is half-copied.
!macro REFUSE_WHILE_RUNNING UN
Function ${UN}RefuseWhileRunning
  ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
    retry:
    ClearErrors
    FileOpen $0 "$INSTDIR\${APP_EXE}" a
    ${If} ${Errors}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP_NAME} is running. Quit it (the pill's Quit button), then click Retry." /SD IDCANCEL IDRETRY retry
      SetErrorLevel 3
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
FunctionEnd
!macroend
!insertmacro REFUSE_WHILE_RUNNING ""
!insertmacro REFUSE_WHILE_RUNNING "un."

; ---- uninstaller -------------------------------------------------------------

Function un.onInit
  SetShellVarContext current
  StrCpy $RemoveData ${BST_UNCHECKED}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveData ${BST_CHECKED}
  ${EndIf}
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Uninstall ${APP_NAME}" "Remove ${APP_NAME} from your computer."
  nsDialogs::Create 1018
  Pop $0
  ${If} $0 == error
    Abort
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 48u "${APP_NAME} will be removed from $INSTDIR, with its Start-menu entry and its start at sign-in.$\r$\n$\r$\nYour settings and word corrections in $APPDATA\Tavaro are kept, so a later install picks them up again, unless you tick the box below."
  Pop $0
  ${NSD_CreateCheckbox} 0 60u 100% 12u "Also remove my data (settings, word corrections and logs)"
  Pop $DataCheckbox
  ${NSD_SetState} $DataCheckbox $RemoveData
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:Uninstall"
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $DataCheckbox $RemoveData
FunctionEnd

Section "Uninstall"
  Call un.RefuseWhileRunning
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ; Only what this installer put there: the folder may have been chosen by
  ; the user with /D= and hold other things.
  !include "${FILES_NSH}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $RemoveData == ${BST_CHECKED}
    RMDir /r "$APPDATA\Tavaro"
  ${EndIf}
SectionEnd
