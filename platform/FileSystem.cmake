# Paths, folders, files and runtime text helpers: sources are added to vessaryn_platform here.
target_sources(vessaryn_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/Directory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Directory.h
    ${CMAKE_CURRENT_LIST_DIR}/Files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Files.h
    ${CMAKE_CURRENT_LIST_DIR}/NativeName.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NativeName.h
    ${CMAKE_CURRENT_LIST_DIR}/Path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Path.h
    ${CMAKE_CURRENT_LIST_DIR}/SysUtils.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SysUtils.h
)
