# The board's site in headless chromium (Debian's, under Selenium), against korva_sim: the
# in-page board against korva_sim (test_board_page.py), the site's folder and what its pages
# say (test_site_pages.py), and its service worker's versions (test_site_worker.py); and both
# pages (the site's in-page board and korva_sim's panel) with the keyboard alone, their layout
# at 1280 x 800 and 390 x 844, and SW1 on a throttled main thread (test_pages_keyboard.py), and
# what they show and do (test_pages_ui.py). Registered by the wasm build, which makes the site:
# included from board_wasm/CMakeLists.txt with korva_site and KORVA_SIM_REFERENCE set. Without
# the browser the tests are skipped; under CI=true that is a failure. The pages' tests time
# presses against the wall clock: each of them runs alone.
foreach(pair board_page_browser:test_board_page site_pages_browser:test_site_pages
             site_worker_browser:test_site_worker pages_keyboard_browser:test_pages_keyboard:serial
             pages_ui_browser:test_pages_ui:serial)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 script)
  add_test(NAME ${name}
           COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/panel/${script}.py ${korva_site}
                   ${KORVA_SIM_REFERENCE})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS browser
                                          ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
  list(LENGTH pair fields)
  if(fields EQUAL 3)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
