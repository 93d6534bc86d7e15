@echo off
rem Lines for a board's own event batch file (Windows), run once the board has
rem written the day's HISTORY.DAT. Set BOARD to the board's directory (the one
rem holding HISTORY.DAT and qxhist.exe) and LOG to the log, each once, here,
rem inside the quotes: a "%" in a path is written "%%", anything else as it
rem is. The log sits outside the board, so that a missing board directory is
rem logged too. A failure is logged with its status and qxhist's message (see
rem qxhist(1) or the README); a complete run logs nothing. The event's own
rem directory and settings are as before once these lines end.
setlocal DisableDelayedExpansion
set "BOARD=C:\BBS"
set "LOG=%ProgramData%\QXHIST.LOG"
rem The paths are used as !BOARD! and !LOG! from here on: cmd reads no part
rem of such a value again, so that "&", "^", "!" and "%" in it stay as they
rem are ("%BOARD%" would be safe from the first three only).
setlocal EnableDelayedExpansion
if exist "!BOARD!\*" goto qxhist_run
>>"!LOG!" echo %DATE% %TIME% qxhist did not run: no directory "!BOARD!"
goto qxhist_done
:qxhist_run
cd /d "!BOARD!"
rem qxhist's message is caught in a file beside the log. Where that cannot
rem be made (the log's directory missing, say), cmd would not run qxhist at
rem all: it runs with its message left on the console instead.
set "QXHIST_SAID="
del "!LOG!.out" 2>nul
type nul >"!LOG!.out" 2>nul
if not exist "!LOG!.out" goto qxhist_uncaught
"!BOARD!\qxhist.exe" >"!LOG!.out"
set "QXHIST_STATUS=!ERRORLEVEL!"
set /p QXHIST_SAID=<"!LOG!.out"
del "!LOG!.out"
goto qxhist_ran
:qxhist_uncaught
"!BOARD!\qxhist.exe"
set "QXHIST_STATUS=!ERRORLEVEL!"
:qxhist_ran
if "!QXHIST_STATUS!"=="0" goto qxhist_done
>>"!LOG!" echo %DATE% %TIME% qxhist ended with status !QXHIST_STATUS!: !QXHIST_SAID!
:qxhist_done
endlocal
endlocal
