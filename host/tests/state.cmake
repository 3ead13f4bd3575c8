# State store, data protection and other platform tests.
add_executable(qir_state_tests
  ${CMAKE_CURRENT_LIST_DIR}/state_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memory_test.cpp
)
target_include_directories(qir_state_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(qir_state_tests PRIVATE qir_state qir_platform Qt6::Core nlohmann_json::nlohmann_json GTest::gtest_main)
gtest_discover_tests(qir_state_tests DISCOVERY_TIMEOUT 30)
