# The tests built for Windows (cross-built with MinGW, run through
# CMAKE_CROSSCOMPILING_EMULATOR, wine here): those that need neither a
# pseudo-terminal nor Qt Test, which the Qt for MinGW does not carry. Each
# program is one CTest test, so that the emulator starts once per program.
# GoogleTest is built from its sources where they are (Debian's googletest
# package, for a cross-build), else taken as installed (MSYS2's gtest).
set(KESTREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
if(EXISTS ${KESTREL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KESTREL_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

add_library(kestrel_windows_test_support STATIC
  support/FakeSerialPort.cpp support/RecorderHost.cpp support/ScriptedMonitor.cpp support/TestMain.cpp)
target_include_directories(kestrel_windows_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(kestrel_windows_test_support PUBLIC kestrel_monitor Qt6::Widgets GTest::gtest)
target_compile_definitions(kestrel_windows_test_support PUBLIC
  KESTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  KESTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")

# kestrel_windows_test(NAME sources... LIBS libs...)
function(kestrel_windows_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  list(TRANSFORM T_UNPARSED_ARGUMENTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE kestrel_windows_test_support ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=minimal" TIMEOUT 120)
endfunction()

kestrel_windows_test(monitor_tests
  monitor/NumberTextTest.cpp monitor/TerminalFilterTest.cpp monitor/MonitorProtocolTest.cpp
  monitor/JobTest.cpp monitor/MonitorLinkTest.cpp
  ../tools/monitor-sim/Monitor.cpp ../tools/monitor-sim/Memory.cpp
  LIBS kestrel_monitor)
target_include_directories(monitor_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/monitor-sim)
kestrel_windows_test(exe_tests exe/ExecutableFormatTest.cpp exe/ExeFiles.cpp LIBS kestrel_monitor)
target_compile_options(exe_tests PRIVATE -Wno-missing-field-initializers)
kestrel_windows_test(serial_tests serial/LineSettingsTest.cpp serial/PortProfileTest.cpp
  net/TelnetCodecTest.cpp LIBS kestrel_serial kestrel_netport kestrel_profile)
kestrel_windows_test(cli_tests cli/CliOptionsTest.cpp cli/TextWatchTest.cpp LIBS kestrel_cli)
kestrel_windows_test(automation_tests automation/AutoLineTest.cpp automation/AutoRunnerTest.cpp
  automation/LocalCommandTest.cpp LIBS kestrel_automation)
kestrel_windows_test(app_tests app/RepaintThrottleTest.cpp LIBS kestrel_app)
