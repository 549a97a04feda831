# Run as: cmake -DNM=... -DLIBRARY=... -P ReadsNoClock.cmake
# Fails when the picture library reads a clock: whether a picture decodes must depend on its
# bytes alone, never on how fast the machine is or how busy.
execute_process(COMMAND ${NM} -C --undefined-only ${LIBRARY}
  RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT symbols MATCHES "png_create_read_struct")
  message(FATAL_ERROR "nm could not list what ${LIBRARY} uses (${status}): ${errors}")
endif()
string(REGEX MATCHALL
  "[^\n]*(clock_gettime|gettimeofday|clock\\(|time\\(|_clock::now|QElapsedTimer|QDeadlineTimer|QDateTime|QTime::)[^\n]*"
  clocks "${symbols}")
if(clocks)
  list(JOIN clocks "\n" text)
  message(FATAL_ERROR "the picture library reads a clock:\n${text}")
endif()
