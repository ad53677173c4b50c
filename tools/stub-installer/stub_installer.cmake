# The stub installer program; included by this folder and by the update tests that sign it.
include_guard(GLOBAL)
if(WIN32)
  add_executable(stub_installer ${CMAKE_CURRENT_LIST_DIR}/stub_installer.cpp)
  target_link_libraries(stub_installer PRIVATE brivo_update)
  target_link_options(stub_installer PRIVATE -municode)
  brivo_warnings(stub_installer)
  # One place whichever folder defined it first, so scripts can find it.
  set_target_properties(stub_installer PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools/stub-installer)
endif()
