# The board's site in headless chromium (Debian's, under Selenium), against korva_sim
# (tests/panel/test_board_page.py). Registered by the wasm build, which makes the site:
# included from board_wasm/CMakeLists.txt with korva_site and KORVA_SIM_REFERENCE set.
# Without the browser the test is skipped; under CI=true that is a failure.
add_test(NAME board_page_browser
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/panel/test_board_page.py ${korva_site}
                 ${KORVA_SIM_REFERENCE})
set_tests_properties(board_page_browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS browser
                                                   ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
