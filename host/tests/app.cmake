# Host application tests: interface files, command bridge, window policy (GoogleTest), and a
# smoke test of the real executable under Xvfb.
set(QIR_ASSETS_FIXTURE ${CMAKE_CURRENT_LIST_DIR}/fixtures/embedded)
qir_embed_files(${CMAKE_CURRENT_BINARY_DIR}/fixture_files.cpp ${QIR_ASSETS_FIXTURE} fixtureFiles)

add_executable(qir_app_tests
  ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_policy_test.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/fixture_files.cpp)
target_compile_definitions(qir_app_tests PRIVATE QIR_FIXTURE_DIR="${QIR_ASSETS_FIXTURE}")
target_link_libraries(qir_app_tests PRIVATE
  qir_assets qir_bridge qir_app_policy qir_state qir_http qir_platform GTest::gtest_main)
gtest_discover_tests(qir_app_tests DISCOVERY_TIMEOUT 30)

# The system Python carries python3-xlib.
find_program(QIR_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_test(NAME qir_desktop_smoke
  COMMAND ${QIR_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/smoke_test.py $<TARGET_FILE:qir-desktop>)
set_tests_properties(qir_desktop_smoke PROPERTIES TIMEOUT 180)
