# HTTP bridge tests against a local TLS server (node + a throwaway certificate made with openssl).
find_program(QIR_NODE node REQUIRED)
find_program(QIR_OPENSSL openssl REQUIRED)

add_executable(qir_http_tests
  ${CMAKE_CURRENT_LIST_DIR}/http_bridge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_head_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/tls_test_server.cpp
)
target_include_directories(qir_http_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(qir_http_tests PRIVATE
  QIR_NODE="${QIR_NODE}"
  QIR_OPENSSL="${QIR_OPENSSL}"
  QIR_TEST_SERVER_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/support/tls_test_server.cjs"
)
target_link_libraries(qir_http_tests PRIVATE qir_http OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(qir_http_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)

# Driver for bench/http: downloads one URL through HttpBridge and prints the byte count.
add_executable(qir_http_bench_driver ${CMAKE_CURRENT_LIST_DIR}/support/http_bench_driver.cpp)
target_link_libraries(qir_http_bench_driver PRIVATE qir_http)
