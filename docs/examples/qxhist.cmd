@echo off
rem Runs qxhist in the board's directory: from the Task Scheduler, which starts
rem tasks in System32, or from anything else that starts it elsewhere. Set
rem BOARD to the board's directory (the one holding HISTORY.DAT and qxhist.exe)
rem once, here, inside the quotes: a "%" in it is written "%%", anything else
rem as it is.
rem   schtasks /create /tn qxhist /sc minute /mo 10 /tr "C:\BBS\qxhist.cmd"
rem When the directory is missing nothing runs, and the status is 3 (path not
rem found), as qxhist itself gives; otherwise the status is qxhist's.
setlocal DisableDelayedExpansion
set "BOARD=C:\BBS"
rem Used as !BOARD! from here on: cmd reads no part of that value again, so
rem that "&", "^", "!" and "%" in it stay as they are. (setlocal leaves
rem ERRORLEVEL at 0: only a failed cd raises it.)
setlocal EnableDelayedExpansion
cd /d "!BOARD!"
if errorlevel 1 exit /b 3
"!BOARD!\qxhist.exe"
