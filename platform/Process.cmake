# Process start-up and control: sources are added to vessaryn_platform here. WinProcess.h is what
# the converter includes; the other headers are the pieces behind it.
target_sources(vessaryn_platform PRIVATE
    CommandLine.h
    CommandLine.cpp
    ExecutablePath.h
    ExecutablePath.cpp
    WinProcess.h
    WinProcess.cpp
    ChildProcess.h
    ChildProcess.cpp
    ChildReaper.h
    ChildReaper.cpp
    ChildSpawn.h
    ChildSpawn.cpp
    ChildStatus.h
    ChildStatus.cpp
    EnvironmentBlock.h
    EnvironmentBlock.cpp
    HandleTable.h
    HandleTable.cpp
    ProgramSearch.h
    ProgramSearch.cpp
)
