# The browser pages in headless Chromium (Debian `chromium`, driven by
# playwright-core from tests/peers) against the real `zazu daemon`, `zazu web`
# and the local Solana runtime. Screenshots of every page go to
# <build>/test-output/web-pages.
find_program(ZAZU_NODE node)
if(NOT ZAZU_NODE)
  set(ZAZU_NODE node)  # the tests then fail loudly
endif()
zazu_test(web_pages_tests SOURCES pages_test.cpp LABELS web DEPS zazu_web_pages)
foreach(t pages wallets keys requests contacts settings newcomer approvals keyform funds decisions widebind follow plainwords balances
    recipients tabs upgrade moved)
  add_test(NAME web_browser_${t}
    COMMAND ${ZAZU_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_SOURCE_DIR}/browser/${t}.test.mjs)
  set_tests_properties(web_browser_${t} PROPERTIES LABELS "e2e;web" TIMEOUT 900
    ENVIRONMENT "ZAZU_BIN=$<TARGET_FILE:zazu>;ZAZU_TEST_OUT=${CMAKE_BINARY_DIR}/test-output/web-pages")
endforeach()
