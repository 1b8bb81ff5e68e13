# Runs the pyramid builder for the demo map; a missing picture is reported, not an error.
if(NOT EXISTS "${PICTURE}")
  message(WARNING "Demo map not built: ${PICTURE} is missing. Install Debian's xplanet-images "
                  "(scripts/deps.sh does) and build again.")
  return()
endif()
execute_process(
  COMMAND "${CLI}" pyramid "${PICTURE}"
          --bounds 85.051129,-85.051129,-180,180
          --source-bounds 90,-90,-180,180
          --source-projection plate-carree
          --levels 1-4 --title World -o "${BASE}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Demo map: the pyramid builder failed (exit status ${status})")
endif()
