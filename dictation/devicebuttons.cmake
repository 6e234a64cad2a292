# The dictation devices' buttons and record light.
target_sources(wk_dictation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/devicebuttons.cpp
               ${CMAKE_CURRENT_LIST_DIR}/devicebuttons.h)
# The report handler takes the HID layer's device.
target_link_libraries(wk_dictation PUBLIC wk_hid)
