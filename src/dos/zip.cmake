# cmake -P: makes qxhist-<version>-dos.zip from QXHIST.COM and docs/QXHIST.TXT
# with ZIP_PROGRAM (Info-ZIP's zip).
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/cmake/zip-common.cmake)
zip_epoch(epoch)
zip_stage(dos-zip stage)
file(COPY_FILE ${BINARY}/QXHIST.COM ${stage}/QXHIST.COM)
zip_text(${SOURCE}/docs/QXHIST.TXT ${stage}/QXHIST.TXT)
zip_files(${stage} ${epoch} QXHIST.COM QXHIST.TXT)
