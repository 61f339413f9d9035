# End-to-end tests of `zazu daemon` and its client socket.
zazu_test(daemon_e2e_tests SOURCES daemon_e2e_test.cpp LABELS e2e
  DEPS nlohmann_json::nlohmann_json)
add_dependencies(daemon_e2e_tests zazu)

zazu_test(daemon_wallet_e2e_tests SOURCES daemon_wallet_e2e_test.cpp LABELS e2e
  DEPS zazu_http nlohmann_json::nlohmann_json)
target_include_directories(daemon_wallet_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_wallet_e2e_tests zazu)

zazu_test(daemon_agent_e2e_tests SOURCES daemon_agent_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana zazu_core nlohmann_json::nlohmann_json)
target_include_directories(daemon_agent_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_agent_e2e_tests zazu)

zazu_test(daemon_settings_e2e_tests SOURCES daemon_settings_e2e_test.cpp LABELS e2e
  DEPS zazu_http nlohmann_json::nlohmann_json)
target_include_directories(daemon_settings_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_settings_e2e_tests zazu)

zazu_test(daemon_wc_e2e_tests SOURCES daemon_wc_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana zazu_base nlohmann_json::nlohmann_json)
target_include_directories(daemon_wc_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_wc_e2e_tests zazu)
zazu_test(daemon_wc_truth_e2e_tests SOURCES daemon_wc_truth_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana zazu_base nlohmann_json::nlohmann_json)
target_include_directories(daemon_wc_truth_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_wc_truth_e2e_tests zazu)
zazu_test(daemon_wc_relay_e2e_tests SOURCES daemon_wc_relay_e2e_test.cpp LABELS e2e
  DEPS zazu_wc zazu_http zazu_solana zazu_base nlohmann_json::nlohmann_json)
target_include_directories(daemon_wc_relay_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_wc_relay_e2e_tests zazu)
zazu_test(daemon_swap_e2e_tests SOURCES daemon_swap_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana nlohmann_json::nlohmann_json)
target_include_directories(daemon_swap_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_swap_e2e_tests zazu)
zazu_test(daemon_limits_e2e_tests SOURCES daemon_limits_e2e_test.cpp LABELS e2e
  DEPS nlohmann_json::nlohmann_json)
add_dependencies(daemon_limits_e2e_tests zazu)
zazu_test(daemon_settle_e2e_tests SOURCES daemon_settle_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana zazu_core nlohmann_json::nlohmann_json)
target_include_directories(daemon_settle_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_settle_e2e_tests zazu)
zazu_test(daemon_history_e2e_tests SOURCES daemon_history_e2e_test.cpp LABELS e2e
  DEPS zazu_http nlohmann_json::nlohmann_json)
target_include_directories(daemon_history_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_history_e2e_tests zazu)
zazu_test(daemon_words_e2e_tests SOURCES daemon_words_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana nlohmann_json::nlohmann_json)
target_include_directories(daemon_words_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_words_e2e_tests zazu)
zazu_test(daemon_upgrade_e2e_tests SOURCES daemon_upgrade_e2e_test.cpp LABELS e2e
  DEPS nlohmann_json::nlohmann_json)
add_dependencies(daemon_upgrade_e2e_tests zazu)
zazu_test(daemon_network_e2e_tests SOURCES daemon_network_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana zazu_base nlohmann_json::nlohmann_json)
target_include_directories(daemon_network_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_network_e2e_tests zazu)
zazu_test(daemon_waits_e2e_tests SOURCES daemon_waits_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana nlohmann_json::nlohmann_json)
target_include_directories(daemon_waits_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_waits_e2e_tests zazu)
zazu_test(daemon_stop_e2e_tests SOURCES daemon_stop_e2e_test.cpp LABELS e2e
  DEPS zazu_http zazu_solana zazu_core nlohmann_json::nlohmann_json)
target_include_directories(daemon_stop_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/peers)
add_dependencies(daemon_stop_e2e_tests zazu)
