# Tests of the user log record and of `logs export`.
zazu_test(log_record_tests SOURCES log_record_test.cpp DEPS zazu_logs)
add_executable(log_export_driver log_export_driver.cpp)
target_link_libraries(log_export_driver PRIVATE zazu_logs)
zazu_test(log_export_tests SOURCES log_export_test.cpp DEPS zazu_logs)
add_dependencies(log_export_tests log_export_driver)
