@echo off
rem Lines for a board's own event batch file (Windows), run once the board has
rem written the day's HISTORY.DAT; set the directory to the board's. Nothing
rem runs when the directory is missing. A failure is logged beside the board
rem with its status (see qxhist(1) or the README): "if errorlevel N" holds
rem for status N and every status above it, so "if errorlevel 1" catches every
rem failure, and %ERRORLEVEL% is the status itself.
if not exist C:\BBS\ goto qxhist_done
cd /d C:\BBS
qxhist.exe
if errorlevel 1 >>C:\BBS\QXHIST.LOG echo %DATE% %TIME% qxhist ended with status %ERRORLEVEL%
:qxhist_done
