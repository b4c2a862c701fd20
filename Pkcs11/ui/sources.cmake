# The window toolkit and the module's dialogs.
target_sources(tesmar_module PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vcontrols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vmemory_block.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vwindow_string.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vapplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pinpad_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pin_entry_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/puk_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgbox_ext.cpp
)
# The resource icons sit beside the module (and the test programs); the dialog icons
# verify, change and puk are for the InstallDir folder.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/icons/ DESTINATION ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
file(COPY ${CMAKE_CURRENT_LIST_DIR}/icons/ DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
