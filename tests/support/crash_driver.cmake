# A game host that crashes on purpose, for the crash tests and the crash
# benchmark alike, with the small library that lets it run code after every
# library's finalizer at exit.
if(NOT TARGET crash_driver)
  add_library(after_every_finalizer SHARED ${CMAKE_SOURCE_DIR}/tests/support/after_every_finalizer.c)
  target_compile_options(after_every_finalizer PRIVATE ${CORVELIN_WARNINGS})
  # What the C test hosts share.
  add_library(test_host_tools STATIC ${CMAKE_SOURCE_DIR}/tests/support/host_output.c
                                     ${CMAKE_SOURCE_DIR}/tests/support/idle_threads.c
                                     ${CMAKE_SOURCE_DIR}/tests/support/own_pid_namespace.c
                                     ${CMAKE_SOURCE_DIR}/tests/support/seccomp_filter.c
                                     ${CMAKE_SOURCE_DIR}/tests/support/task_state.c)
  target_compile_options(test_host_tools PRIVATE ${CORVELIN_WARNINGS})
  add_executable(crash_driver ${CMAKE_SOURCE_DIR}/tests/support/crash_driver.c)
  target_compile_options(crash_driver PRIVATE ${CORVELIN_WARNINGS})
  target_include_directories(crash_driver PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(crash_driver PRIVATE corvelin-core after_every_finalizer test_host_tools Threads::Threads)
  # Bound at load, as a host with small signal stacks is advised to be: the
  # dynamic linker's lazy resolver saves the whole vector state on the stack
  # of the first call, which the tests must not count as the library's.
  target_link_options(crash_driver PRIVATE -Wl,-z,now)
  # A host whose vfork children crash in its memory.
  add_executable(vfork_crash_driver ${CMAKE_SOURCE_DIR}/tests/support/vfork_crash_driver.c)
  target_compile_options(vfork_crash_driver PRIVATE ${CORVELIN_WARNINGS})
  target_include_directories(vfork_crash_driver PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(vfork_crash_driver PRIVATE corvelin-core test_host_tools Threads::Threads)
  target_link_options(vfork_crash_driver PRIVATE -Wl,-z,now)
endif()
