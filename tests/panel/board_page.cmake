# The board's site in headless chromium (Debian's, under Selenium), against korva_sim
# (tests/panel/test_board_page.py). Registered by the wasm build, which makes the site:
# included from board_wasm/CMakeLists.txt with korva_site and KORVA_SIM_REFERENCE set.
# Without the browser the test is skipped; under CI=true that is a failure.
add_test(NAME board_page_browser
         COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/panel/test_board_page.py ${korva_site}
                 ${KORVA_SIM_REFERENCE})
set_tests_properties(board_page_browser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS browser
                                                   ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
# Both pages (the site's in-page board and korva_sim's panel) with the keyboard alone, their
# layout at 1280 x 800 and 390 x 844, and SW1 on a throttled main thread; and what they show
# and do. They time presses against the wall clock: each runs alone.
foreach(pair pages_keyboard_browser:test_pages_keyboard pages_ui_browser:test_pages_ui)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 script)
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/panel/${script}.py ${korva_site}
                   ${KORVA_SIM_REFERENCE})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS browser
                                          RUN_SERIAL TRUE ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endforeach()
