#pragma once

#include "ChildProcess.h"
#include "WinProcess.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

// Behind WinProcess.h; the converter does not use it.

namespace process_internal {

// A thread handle: Linux has no separate first thread to hand out, and closing it must be
// harmless.
struct ThreadStub
{};

using HandleObject = std::variant<std::shared_ptr<ChildProcess>, ThreadStub>;

// What the handles stand for. Handles are small numbers, never reused, so a stale handle can
// never reach another object.
class HandleTable
{
public:
    static HandleTable& Instance();

    HANDLE Add(HandleObject object);
    // The process behind `handle`; null for a thread handle or one that names nothing.
    std::shared_ptr<ChildProcess> FindProcess(HANDLE handle);
    // Takes the object out of the table; nothing when `handle` names nothing.
    std::optional<HandleObject> Remove(HANDLE handle);

private:
    std::mutex mutex_;
    std::unordered_map<std::uintptr_t, HandleObject> objects_;
    std::uintptr_t next_ = 4;
};

} // namespace process_internal
