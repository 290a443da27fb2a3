#pragma once

#include <cstdint>

// The Windows way of saying why a call failed, which the process and file calls follow: the call
// returns its failure value and leaves a code behind for GetLastError, one per thread.

using DWORD = std::uint32_t;

// What GetLastError reports after a failed call.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
// What DeleteFile with an identity reports for a file that is no longer the one identified.
inline constexpr DWORD ERROR_FILE_INVALID = 1006;

// The calling thread's last error, set by the platform's calls when they fail.
DWORD GetLastError();
void SetLastError(DWORD error);
