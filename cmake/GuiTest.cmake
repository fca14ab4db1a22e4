# GUI tests: a GoogleTest binary whose main sets the builder's OpenGL format and makes the QApplication, run by
# CTest on an Xvfb server of its own (testsupport/gui/own_display.sh, screen WxHx24) with the xcb platform: the
# offscreen platform has no OpenGL. Each run has its own display, so GUI tests run in parallel like the rest.
# The sanitizer suppressions cover only Qt's, libdbus's and Mesa's own reports.
#   zq_gui_test(TARGET t SOURCES a.cpp ... LINKS libs ... [DATA folder] [SCREEN WxH])
#       the binary and one run of all its tests (screen 1280x1024 unless given)
#   zq_gui_test_run(TARGET t NAME n [SCREEN WxH] [FILTER gtest-pattern])
#       one more run of some of its tests on another screen size
# Tests read the screen size back with zq::guitest::screenSize(); reference images live in DATA/images and
# are rewritten when ZQ_UPDATE_IMAGES=1 is set (look at each one before committing it).
if(ZQ_BUILD_TESTS)
  find_program(ZQ_XVFB Xvfb REQUIRED)
  find_program(ZQ_XAUTH xauth REQUIRED)
endif()
set(ZQ_GUI_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/testsupport/gui)
set(ZQ_OWN_DISPLAY ${CMAKE_SOURCE_DIR}/testsupport/gui/own_display.sh)

function(zq_gui_test_run)
  cmake_parse_arguments(R "" "TARGET;NAME;SCREEN;FILTER" "" ${ARGN})
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  if(NOT R_SCREEN)
    set(R_SCREEN 1280x1024)
  endif()
  if(NOT R_SCREEN MATCHES "^[0-9]+x[0-9]+$")
    message(FATAL_ERROR "zq_gui_test_run: SCREEN is WIDTHxHEIGHT, not '${R_SCREEN}'")
  endif()
  set(args)
  if(R_FILTER)
    set(args --gtest_filter=${R_FILTER})
  endif()
  add_test(NAME ${R_NAME}
           COMMAND ${ZQ_OWN_DISPLAY} ${R_SCREEN} $<TARGET_FILE:${R_TARGET}> ${args})
  set_tests_properties(${R_NAME} PROPERTIES
    # A bound for hangs only: a loaded machine has run a GUI test program 8x slower than a quiet one.
    TIMEOUT 600
    # Started first under `ctest -j` (the order when CTest has no times of its own yet): the GUI programs are
    # the suite's longest, and run last they left cores idle at the end.
    COST 100
    # llvmpipe draws on the calling thread (LP_NUM_THREADS=0): with its worker threads alive at exit,
    # LeakSanitizer's thread-stopping tracer crashed now and then after every test had passed.
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;ZQ_SCREEN=${R_SCREEN};LIBGL_ALWAYS_SOFTWARE=1;LP_NUM_THREADS=0;LSAN_OPTIONS=suppressions=${ZQ_GUI_SUPPRESSIONS}/lsan.supp:print_suppressions=0;TSAN_OPTIONS=suppressions=${ZQ_GUI_SUPPRESSIONS}/tsan_qt.supp")
endfunction()

function(zq_gui_test)
  cmake_parse_arguments(G "" "TARGET;DATA;SCREEN" "SOURCES;LINKS" ${ARGN})
  if(NOT ZQ_BUILD_TESTS)
    return()
  endif()
  add_executable(${G_TARGET} ${G_SOURCES})
  target_link_libraries(${G_TARGET} PRIVATE ${G_LINKS} zq_gui_testsupport)
  if(G_DATA)
    target_compile_definitions(${G_TARGET} PRIVATE ZQ_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/${G_DATA}")
  endif()
  zq_gui_test_run(TARGET ${G_TARGET} NAME ${G_TARGET} SCREEN "${G_SCREEN}")
endfunction()
