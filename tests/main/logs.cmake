# Tests of the user log record and of `logs export` (the latter also drives the
# real program, on a pseudo-terminal for the password prompt).
zazu_test(log_record_tests SOURCES log_record_test.cpp DEPS zazu_logs)
zazu_test(log_export_tests SOURCES log_export_test.cpp DEPS zazu_logs)
add_dependencies(log_export_tests zazu)
