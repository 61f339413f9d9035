# End-to-end tests of `zazu daemon` and its client socket.
zazu_test(daemon_e2e_tests SOURCES daemon_e2e_test.cpp LABELS e2e
  DEPS nlohmann_json::nlohmann_json)
add_dependencies(daemon_e2e_tests zazu)
