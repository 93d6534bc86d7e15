@echo off
rem Run qxhist in the board's directory (set it here), from the Task Scheduler
rem or the board's event: schtasks /create /tn qxhist /sc minute /mo 10 /tr C:\BBS\qxhist.cmd
cd /d C:\BBS
qxhist.exe
