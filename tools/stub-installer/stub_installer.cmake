# The stub installer program; included by this folder and by the update tests that sign it.
include_guard(GLOBAL)
if(WIN32)
  add_executable(stub_installer ${CMAKE_CURRENT_LIST_DIR}/stub_installer.cpp)
  target_link_libraries(stub_installer PRIVATE brivo_update)
  target_link_options(stub_installer PRIVATE -municode)
  brivo_warnings(stub_installer)
endif()
