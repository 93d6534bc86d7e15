@echo off
rem Runs qxhist in the board's directory: from the Task Scheduler, which starts
rem tasks in System32, or from anything else that starts it elsewhere. Set
rem BOARD to the board's directory (the one holding HISTORY.DAT and qxhist.exe):
rem   schtasks /create /tn qxhist /sc minute /mo 10 /tr C:\BBS\qxhist.cmd
rem When the directory is missing nothing runs, and the status is 3 (path not
rem found), as qxhist itself gives; otherwise the status is qxhist's.
rem (In a .cmd file, set leaves ERRORLEVEL at 0: only a failed cd raises it.)
set BOARD=C:\BBS
cd /d "%BOARD%"
if errorlevel 1 exit /b 3
"%BOARD%\qxhist.exe"
