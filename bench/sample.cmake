# The sample benchmark runs the program folder: the executable, the installer and the sample APK.
if(TARGET sample_bench)
  foreach(dep VellumoorRecomp vmr_app_folder vmr-translate sample_apk installer_files)
    if(TARGET ${dep})
      add_dependencies(sample_bench ${dep})
    endif()
  endforeach()
endif()
