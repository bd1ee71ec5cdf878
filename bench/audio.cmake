# The audio benchmark's media, synthesised with ffmpeg: a minute of stereo Ogg Vorbis music and
# one-second sounds at 44.1 kHz stereo, 22.05 kHz mono and 48 kHz mono, packed stored into an APK.
if(TARGET audio_bench)
  set(audio_media ${CMAKE_CURRENT_BINARY_DIR}/audio_media)
  set(tone "aevalsrc=0.2*sin(2*PI*220*t)+0.1*sin(2*PI*331*t)+0.05*sin(2*PI*447*t)")
  set(run ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i)
  add_custom_command(
    OUTPUT ${audio_media}/bench.apk
    COMMAND ${CMAKE_COMMAND} -E make_directory ${audio_media}/assets
    COMMAND ${run} "${tone}:s=44100:d=60" -ac 2 -c:a libvorbis ${audio_media}/assets/music60.ogg
    COMMAND ${run} "${tone}:s=44100:d=1" -ac 2 -c:a pcm_s16le ${audio_media}/assets/s44.wav
    COMMAND ${run} "${tone}:s=22050:d=1" -ac 1 -c:a pcm_s16le ${audio_media}/assets/s22.wav
    COMMAND ${run} "${tone}:s=48000:d=1" -ac 1 -c:a pcm_s16le ${audio_media}/assets/s48.wav
    COMMAND ${CMAKE_COMMAND} -E rm -f ${audio_media}/bench.apk
    COMMAND ${CMAKE_COMMAND} -E chdir ${audio_media} zip -q -0 bench.apk assets/music60.ogg assets/s44.wav
            assets/s22.wav assets/s48.wav
    COMMENT "Synthesising the audio benchmark's media"
    VERBATIM)
  add_custom_target(audio_bench_media DEPENDS ${audio_media}/bench.apk)
  add_dependencies(audio_bench audio_bench_media)
  target_compile_definitions(audio_bench PRIVATE VMR_AUDIO_BENCH_APK="${audio_media}/bench.apk")
endif()
