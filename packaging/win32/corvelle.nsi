; The Windows installer: a per-user install of Corvelle, no administrator rights needed.
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.2 -DVERSION_NUMERIC=0.1.2.0 -DDIST=FOLDER
;            -DOUTFILE=Corvelle-0.1.2-setup.exe [-DICON=corvelle.ico] corvelle.nsi
;
; DIST is the release folder of scripts/build-windows-release.sh (corvelle.exe with its
; package-kind code already set, WebView2Loader.dll and its licence).
;
; Command line, besides NSIS's own /D=FOLDER:
;   /S             silent: nothing is shown
;   /P             passive: the progress page only, no question and no finish page
;   /UPDATE        replace the files of the existing install, in the folder it was made in; waits
;                  (bounded) until the running program has ended and its files can be replaced
;   /R             start the installed program once the install has succeeded
;   /ARGS REST     the program's own argument string for /R: everything after "/ARGS " is
;                  passed on as it stands, so the quoting the program gave it survives. It is
;                  the last switch; nothing after it is read as a switch.
; The updater of the program starts this installer with "/P /UPDATE /R /ARGS <its arguments>".
;
; The installer is a 64-bit program, as the program it installs: it reads the WebView2 runtime's
; registration without registry redirection.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestSupportedOS all

!ifndef VERSION | VERSION_NUMERIC | DIST | OUTFILE
  !error "VERSION, VERSION_NUMERIC, DIST and OUTFILE must be defined (scripts/build-windows-release.sh)"
!endif

!define PRODUCT "Corvelle"
!define PUBLISHER "corvelle"
!define IDENTIFIER "com.corvelle.app"
!define LINK_SCHEME "corvelle"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 runtime's client id, registered by its installer per machine (32-bit view) or per
; user; its "pv" value is the installed version.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!ifndef WEBVIEW2_BOOTSTRAPPER_URL
  ; Microsoft's evergreen bootstrapper.
  !define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!endif
; The old program ends right after it has started this installer; give it this long.
!define REPLACE_TRIES 120
!define REPLACE_INTERVAL_MS 250

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_NUMERIC}"
VIFileVersion "${VERSION_NUMERIC}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING

Var Passive
Var Update
Var Restart
Var ForwardedArgs
Var Log

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessAsking
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvelle.exe"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---- the command line ----

; Index of the first whole-word "/ARGS" in $0 (preceded by the start or a space, followed by the
; end or a space) in $1, or -1.
Function FindArgsSwitch
  Push $2
  Push $3
  Push $4
  StrLen $2 $0
  StrCpy $1 0
  ${DoWhile} $1 < $2
    StrCpy $3 $0 5 $1
    ${If} $3 S== "/ARGS"
      StrCpy $4 " "
      ${If} $1 > 0
        IntOp $4 $1 - 1
        StrCpy $4 $0 1 $4
      ${EndIf}
      IntOp $3 $1 + 5
      StrCpy $3 $0 1 $3
      ${If} $4 S== " "
        ${If} $3 S== ""
        ${OrIf} $3 S== " "
          Goto found
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $1 -1
  found:
  Pop $4
  Pop $3
  Pop $2
FunctionEnd

; 1 in $2 when the switch $1 stands as a word among the switches $0 (case counts), else 0.
Function HasSwitch
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $3 " $0 "
  StrLen $4 " $1 "
  StrLen $5 $3
  IntOp $5 $5 - $4
  StrCpy $2 0
  ${DoWhile} $5 >= 0
    StrCpy $6 $3 $4 $5
    ${If} $6 S== " $1 "
      StrCpy $2 1
      ${Break}
    ${EndIf}
    IntOp $5 $5 - 1
  ${Loop}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
FunctionEnd

!macro ReadSwitch NAME VAR
  StrCpy $1 "${NAME}"
  Call HasSwitch
  StrCpy ${VAR} $2
!macroend

Function ReadCommandLine
  Push $0
  Push $1
  Push $2
  ${GetParameters} $0
  StrCpy $ForwardedArgs ""
  Call FindArgsSwitch
  ${If} $1 >= 0
    ; Exactly one space separates the switch from the program's arguments.
    IntOp $2 $1 + 6
    StrCpy $ForwardedArgs $0 "" $2
    StrCpy $0 $0 $1
  ${EndIf}
  ; NSIS keeps at most NSIS_MAX_STRLEN characters of the command line: a cut argument string
  ; would hand the program something it was never given, so it gets none.
  StrLen $2 $CMDLINE
  IntOp $1 ${NSIS_MAX_STRLEN} - 1
  ${If} $2 >= $1
    StrCpy $ForwardedArgs ""
  ${EndIf}
  !insertmacro ReadSwitch "/P" $Passive
  !insertmacro ReadSwitch "/UPDATE" $Update
  !insertmacro ReadSwitch "/R" $Restart
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; ---- installing ----

!macro LogLine TEXT
  DetailPrint "${TEXT}"
  ${If} $Log != ""
    FileWrite $Log "${TEXT}$\r$\n"
  ${EndIf}
!macroend
!define LogLine "!insertmacro LogLine"

Function SkipUnlessAsking
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Stops the installation with the message in $0: shown (without a question) unless silent, kept
; in the details, and the installer's exit code is 2.
Function FailInstall
  ${LogLine} "$0"
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  SetErrorLevel 2
  Abort
FunctionEnd

; Empty in $1 when FILE does not exist or can be opened for writing; else FILE.
!macro BusyFile FILE
  ${If} $1 == ""
  ${AndIf} ${FileExists} "${FILE}"
    ClearErrors
    FileOpen $2 "${FILE}" a
    ${If} ${Errors}
      StrCpy $1 "${FILE}"
    ${Else}
      FileClose $2
    ${EndIf}
  ${EndIf}
!macroend

; Windows keeps a running program's file and the DLLs it loaded from being written. An update
; starts while the old program is ending: wait for it, a bounded time. Leaves the busy file in
; $1 (empty when every file can be replaced).
!macro WaitUntilReplaceable UN
Function ${UN}WaitUntilReplaceable
  Push $0
  Push $2
  StrCpy $0 0
  ${Do}
    StrCpy $1 ""
    !insertmacro BusyFile "$INSTDIR\corvelle.exe"
    !insertmacro BusyFile "$INSTDIR\WebView2Loader.dll"
    ${If} $1 == ""
    ${OrIf} $0 >= ${REPLACE_TRIES}
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
    Sleep ${REPLACE_INTERVAL_MS}
  ${Loop}
  Pop $2
  Pop $0
FunctionEnd
!macroend
!insertmacro WaitUntilReplaceable ""
!insertmacro WaitUntilReplaceable "un."

; 1 in $0 when the WebView2 runtime is registered with a version above 0.0.0.0 (the version in
; $1), else 0. A removed runtime leaves its key with "pv" empty or 0.0.0.0.
Function WebView2Present
  Push $2
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $1 != ""
    ${VersionCompare} $1 "0.0.0.0" $2
    ${If} $2 == 1
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  ${If} $0 == 0
    ReadRegStr $1 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${If} $1 != ""
      ${VersionCompare} $1 "0.0.0.0" $2
      ${If} $2 == 1
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $2
FunctionEnd

; 0 in $1 when the file $0 carries a valid Authenticode signature that chains to a root the
; system trusts (WinVerifyTrust, WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface, the
; system's revocation policy), else the error.
Function VerifyAuthenticode
  Push $2
  Push $3
  ; WINTRUST_FILE_INFO (x64): cbStruct, padding, pcwszFilePath, hFile, pgKnownSubject.
  System::Call "*(i 32, i 0, w r0, p 0, p 0) p .r2"
  ; WINTRUST_DATA (x64, 88 bytes): cbStruct, padding, pPolicyCallbackData, pSIPClientData,
  ; dwUIChoice WTD_UI_NONE, fdwRevocationChecks WTD_REVOKE_NONE, dwUnionChoice WTD_CHOICE_FILE,
  ; padding, pFile, dwStateAction WTD_STATEACTION_IGNORE, padding, hWVTStateData,
  ; pwszURLReference, dwProvFlags, dwUIContext, pSignatureSettings.
  System::Call "*(i 88, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p r2, i 0, i 0, p 0, p 0, i 0, i 0, p 0) p .r3"
  System::Call "wintrust::WinVerifyTrust(p -1, g '{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}', p r3) i .r1"
  System::Free $3
  System::Free $2
  Pop $3
  Pop $2
FunctionEnd

; Downloads Microsoft's WebView2 bootstrapper into a fresh folder and runs it silently, only
; once its signature has verified. Failing leaves the program installed: it says at start that
; the runtime is missing.
Function ProvisionWebView2
  Push $0
  Push $1
  Push $2
  InitPluginsDir
  CreateDirectory "$PLUGINSDIR\webview2"
  StrCpy $0 "$PLUGINSDIR\webview2\MicrosoftEdgeWebview2Setup.exe"
  ${LogLine} "WebView2 runtime: missing; downloading Microsoft's installer"
  System::Call "urlmon::URLDownloadToFileW(p 0, w '${WEBVIEW2_BOOTSTRAPPER_URL}', w r0, i 0, p 0) i .r1"
  ${If} $1 != 0
  ${OrIfNot} ${FileExists} $0
    IntFmt $1 "0x%08X" $1
    ${LogLine} "WebView2 runtime: the download failed ($1); Corvelle needs the runtime to start"
    Goto done
  ${EndIf}
  Call VerifyAuthenticode
  ${If} $1 != 0
    IntFmt $1 "0x%08X" $1
    Delete $0
    ${LogLine} "WebView2 runtime: the downloaded installer's signature did not verify ($1); it was not run, and Corvelle needs the runtime to start"
    Goto done
  ${EndIf}
  ${LogLine} "WebView2 runtime: installing"
  ClearErrors
  ExecWait '"$0" /silent /install' $1
  ${If} ${Errors}
    ${LogLine} "WebView2 runtime: its installer could not be started; Corvelle needs the runtime to start"
  ${Else}
    Push $1
    Call WebView2Present
    Pop $2
    ${If} $0 == 1
      ${LogLine} "WebView2 runtime: installed, version $1"
    ${Else}
      ${LogLine} "WebView2 runtime: its installer ended with $2 and the runtime is still missing; Corvelle needs it to start"
    ${EndIf}
  ${EndIf}
  done:
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call ReadCommandLine
  ${If} $Update == 1
    ; An update goes where the program was installed, whatever the command line says.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${EndIf}
  ${EndIf}
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SectionProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ClearErrors
  FileOpen $Log "$INSTDIR\install.log" w
  ${If} ${Errors}
    StrCpy $Log ""
  ${EndIf}
  ${LogLine} "${PRODUCT} ${VERSION} into $INSTDIR"
  Call WaitUntilReplaceable
  ${If} $1 != ""
    StrCpy $0 "${PRODUCT} could not be installed: $1 is still in use. Close ${PRODUCT} and run the installer again."
    Call FailInstall
  ${EndIf}

  SetOverwrite on
  ClearErrors
  File "${DIST}\corvelle.exe"
  File "${DIST}\WebView2Loader.dll"
  File "${DIST}\WebView2Loader-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
    StrCpy $0 "${PRODUCT} could not be installed: a file in $INSTDIR could not be written."
    Call FailInstall
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvelle.exe" "" "$INSTDIR\corvelle.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvelle.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "-WebView2 runtime"
  Call WebView2Present
  ${If} $0 == 1
    ${LogLine} "WebView2 runtime: present, version $1"
  ${Else}
    Call ProvisionWebView2
  ${EndIf}
SectionEnd

Section "-Done"
  ${If} $Restart == 1
    ${LogLine} "Starting ${PRODUCT}"
  ${EndIf}
  ${If} $Log != ""
    FileClose $Log
    StrCpy $Log ""
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\corvelle.exe" $ForwardedArgs'
  ${EndIf}
FunctionEnd

; ---- uninstalling ----

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.WaitUntilReplaceable
  ${If} $1 != ""
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running: close it and uninstall again." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$INSTDIR\corvelle.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may hold what the user put there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The program registers its link scheme for the user at every start.
  DeleteRegKey HKCU "Software\Classes\${LINK_SCHEME}"
SectionEnd
