# Process start-up and control: sources are added to vessaryn_platform here.
target_sources(vessaryn_platform PRIVATE
    CommandLine.h
    CommandLine.cpp
    ExecutablePath.h
    ExecutablePath.cpp
    WinProcess.h
    WinProcess.cpp
)
