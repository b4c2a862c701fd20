# The window layer: windows and dialogs in memory, mirrored to a presenter.
target_sources(tesmar_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/window/protocol_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window/window_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window/window_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window/window_icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window/presenter_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window/process_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/window/script_presenter.cpp
)
