#pragma once

namespace rar {

// RAR's own exit codes, so that a user's real rar or unrar can take this program's place.
enum class ExitCode : int
{
    Success = 0,
    Warning = 1,
    Fatal = 2,
    Crc = 3,
    Write = 5,
    Open = 6,
    Usage = 7,
    Create = 9,
    NoFiles = 10,
    BadPassword = 11,
};

// Collects the outcome of a run: the first error is the one reported, and a mere warning gives
// way to any later error.
class ExitStatus
{
public:
    void raise(ExitCode code) noexcept
    {
        if (code_ == ExitCode::Success || code_ == ExitCode::Warning) {
            code_ = code;
        }
    }
    [[nodiscard]] ExitCode code() const noexcept { return code_; }
    [[nodiscard]] bool ok() const noexcept { return code_ == ExitCode::Success; }

private:
    ExitCode code_ = ExitCode::Success;
};

} // namespace rar
