# Host application tests: interface files, command bridge, window policy (GoogleTest), and a
# smoke test of the real executable under Xvfb.
set(QIR_ASSETS_FIXTURE ${CMAKE_CURRENT_LIST_DIR}/fixtures/embedded)
qir_embed_files(${CMAKE_CURRENT_BINARY_DIR}/fixture_files.cpp ${QIR_ASSETS_FIXTURE} fixtureFiles)
qir_embed_files(${CMAKE_CURRENT_BINARY_DIR}/placeholder_files.cpp ${PROJECT_SOURCE_DIR}/host/src/assets/placeholder
                placeholderFiles)

add_executable(qir_app_tests
  ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_policy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_channel_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/body_route_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/fixture_files.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/placeholder_files.cpp)
target_compile_definitions(qir_app_tests PRIVATE
  QIR_FIXTURE_DIR="${QIR_ASSETS_FIXTURE}"
  QIR_SERVER_ORIGIN="${QIR_SERVER_ORIGIN}"
  QIR_VERSION="${PROJECT_VERSION}"
  QIR_DESKTOP_EXE="$<TARGET_FILE:qir-desktop>")
add_dependencies(qir_app_tests qir-desktop)
target_link_libraries(qir_app_tests PRIVATE
  qir_assets qir_bridge qir_app_policy qir_app_body_route qir_state qir_http qir_platform GTest::gtest_main)
gtest_discover_tests(qir_app_tests DISCOVERY_TIMEOUT 30)

# The system Python carries python3-xlib.
find_program(QIR_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME qir_desktop_smoke
  COMMAND ${QIR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/smoke_test.py $<TARGET_FILE:qir-desktop>)
set_tests_properties(qir_desktop_smoke PROPERTIES TIMEOUT 180)

# Notifications through the desktop's notification service: a private session bus with a
# stand-in service, a notification shown by the page, and a click reported back to it.
add_executable(qir_fake_notifications ${CMAKE_CURRENT_LIST_DIR}/window/fake_notifications.cpp)
target_link_libraries(qir_fake_notifications PRIVATE Qt6::DBus)
find_program(QIR_DBUS_DAEMON dbus-daemon)
add_test(NAME qir_desktop_notifications
  COMMAND ${QIR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/notifications_test.py
          $<TARGET_FILE:qir-desktop> $<TARGET_FILE:qir_fake_notifications> ${QIR_DBUS_DAEMON})
set_tests_properties(qir_desktop_notifications PROPERTIES TIMEOUT 180)

# One running copy per data folder: a second start wakes the first; a killed copy's lock is taken over.
add_test(NAME qir_desktop_single_instance
  COMMAND ${QIR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/instance_test.py $<TARGET_FILE:qir-desktop>)
set_tests_properties(qir_desktop_single_instance PROPERTIES TIMEOUT 180)

# No desktop services, or services that never answer: the app starts, keeps its state (key file)
# and shows notifications without waiting on them.
add_executable(qir_silent_services ${CMAKE_CURRENT_LIST_DIR}/window/silent_services.cpp)
target_link_libraries(qir_silent_services PRIVATE Qt6::DBus)
add_test(NAME qir_desktop_no_services
  COMMAND ${QIR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/no_services_test.py
          $<TARGET_FILE:qir-desktop> $<TARGET_FILE:qir_silent_services> ${QIR_DBUS_DAEMON})
set_tests_properties(qir_desktop_no_services PROPERTIES TIMEOUT 400)

# The app killed outright in the middle of state writes, round after round.
add_test(NAME qir_desktop_state_kill
  COMMAND ${QIR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/state_kill_test.py $<TARGET_FILE:qir-desktop>)
set_tests_properties(qir_desktop_state_kill PROPERTIES TIMEOUT 600)
