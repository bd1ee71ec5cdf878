# The video benchmark decodes the sample game's intro film, from the program folder's APK.
if(TARGET video_bench AND TARGET sample_apk)
  add_dependencies(video_bench sample_apk)
endif()
