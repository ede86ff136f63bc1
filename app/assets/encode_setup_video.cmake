# Encodes one setup help video: the frames draw_setup_video writes, piped into ffmpeg as a short
# H.264 clip with no sound track, its index at the front so it starts at once.
#   cmake -DDRAW=<draw_setup_video> -DFFMPEG=<ffmpeg> -DSTEM=<stem> -DOUTPUT=<file.mp4> -P encode_setup_video.cmake
foreach(name DRAW FFMPEG STEM OUTPUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "encode_setup_video: ${name} is not set")
  endif()
endforeach()
# The frames' size and rate, as the drawing program states them ("640x400 24").
execute_process(COMMAND "${DRAW}" --format OUTPUT_VARIABLE format RESULT_VARIABLE format_result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT format_result EQUAL 0 OR NOT format MATCHES "^([0-9]+x[0-9]+) ([0-9]+)$")
  message(FATAL_ERROR "encode_setup_video: no frame format from ${DRAW}: '${format}'")
endif()
set(frame_size "${CMAKE_MATCH_1}")
set(frame_rate "${CMAKE_MATCH_2}")
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
# Written under a temporary name and moved into place, so a failed run leaves no half file.
set(partial "${OUTPUT}.partial.mp4")
execute_process(
  COMMAND "${DRAW}" "${STEM}"
  COMMAND "${FFMPEG}" -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgba -video_size ${frame_size} -framerate ${frame_rate} -i -
          -an -c:v libx264 -preset veryfast -crf 26 -pix_fmt yuv420p -g ${frame_rate} -movflags +faststart
          -fflags +bitexact -flags:v +bitexact "${partial}"
  RESULTS_VARIABLE results
  ERROR_VARIABLE errors)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    file(REMOVE "${partial}")
    message(FATAL_ERROR "encode_setup_video: ${STEM} failed (${results}): ${errors}")
  endif()
endforeach()
file(RENAME "${partial}" "${OUTPUT}")
