# Writes OUTPUT, the gzip-compressed Debian changelog, from CHANGELOG with VERSION, MAINTAINER and
# the date of the release: SOURCE_DATE_EPOCH when set, else the date of the last commit in
# SOURCE_DIR, else today. Run with cmake -P.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(epoch "")
  endif()
endif()
if(NOT epoch STREQUAL "")
  # string(TIMESTAMP) reads the time from this variable when it is set.
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
string(TIMESTAMP DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# configure_file leaves an unchanged text untouched, so an unchanged changelog is not compressed again.
configure_file("${CHANGELOG}" "${OUTPUT}.txt" @ONLY)
if("${OUTPUT}.txt" IS_NEWER_THAN "${OUTPUT}")
  execute_process(COMMAND gzip -9n INPUT_FILE "${OUTPUT}.txt" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip could not compress ${OUTPUT}.txt")
  endif()
endif()
