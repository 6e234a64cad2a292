# Shared helpers for the project's CMake files.

# Adds each named subfolder that has a CMakeLists.txt.
function(wk_add_subdirectories_if_present)
    foreach(dir IN LISTS ARGN)
        if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt, in name order.
function(wk_add_all_subdirectories)
    file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}"
           AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# wk_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...] [TIMEOUT s])
# One QtTest executable registered with CTest, run offscreen on its own drop folder
# (each test case makes its own temporary folder through the test support library).
function(wk_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test wk_testsupport ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;${T_ENV}")
endfunction()

# The library of a subsystem folder (scanning, capture, dictation): each window brings its
# sources in a fragment of its own (*.cmake beside the CMakeLists.txt) that adds them with
# target_sources(wk_<subsystem> ...). No library while the folder has no window yet.
function(wk_subsystem_library subsystem)
    file(GLOB fragments "${CMAKE_CURRENT_SOURCE_DIR}/*.cmake")
    list(SORT fragments)
    if(NOT fragments)
        return()
    endif()
    add_library(wk_${subsystem} STATIC)
    target_include_directories(wk_${subsystem} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(wk_${subsystem} PUBLIC wk_core)
    foreach(fragment IN LISTS fragments)
        include(${fragment})
    endforeach()
endfunction()
