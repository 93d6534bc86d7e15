# cmake -P: makes qxhist-<version>-windows.zip from qxhist.exe, the two
# Windows scripts and docs/windows.txt (as README.TXT, CR LF) with
# ZIP_PROGRAM (Info-ZIP's zip). STAGE, when given, is the staging folder.
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/zip-common.cmake)
zip_epoch(epoch)
zip_stage(windows-zip stage)
file(COPY_FILE ${BINARY}/qxhist.exe ${stage}/qxhist.exe)
# The scripts are kept with CR LF already.
file(COPY_FILE ${SOURCE}/docs/examples/board-event.cmd ${stage}/board-event.cmd)
file(COPY_FILE ${SOURCE}/docs/examples/qxhist.cmd ${stage}/qxhist.cmd)
zip_text(${SOURCE}/docs/windows.txt ${stage}/README.TXT)
zip_files(${stage} ${epoch} qxhist.exe board-event.cmd qxhist.cmd README.TXT)
