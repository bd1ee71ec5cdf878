# The end-to-end tests need the whole program folder: the executable, the installer with its
# translator and SDK, and the sample game's APK.
if(TARGET e2e_test)
  foreach(dep VellumoorRecomp vmr_app_folder vmr-translate sample_apk installer_files)
    if(TARGET ${dep})
      add_dependencies(e2e_test ${dep})
    endif()
  endforeach()
endif()
