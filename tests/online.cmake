# Discord presence and the self-update, against peers the tests start themselves: a Unix-socket
# Discord client, Python's http.server as the release service, and a copy of the program folder.
foreach(test online_discord_test online_presence_test online_update_test)
  target_link_libraries(${test} PRIVATE nlohmann_json::nlohmann_json)
endforeach()
vmr_needs_program_folder(online_presence_test)
vmr_needs_program_folder(online_update_test)
