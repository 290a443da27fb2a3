/*
 * Keeps one process-wide table from opaque handle values to child processes or thread stubs; every
 * call holds the mutex, and Remove hands the object back to the caller.
 */
#include "HandleTable.h"

#include <utility>

namespace process_internal {

HandleTable& HandleTable::Instance()
{
    static HandleTable table;
    return table;
}

HANDLE HandleTable::Add(HandleObject object)
{
    const std::lock_guard lock(mutex_);
    // Keys start at 4 and only grow by 4, so handles come out as 4, 8, 12 and a removed handle
    // goes on naming nothing.
    const std::uintptr_t key = next_;
    next_ += 4;
    objects_.emplace(key, std::move(object));
    return reinterpret_cast<HANDLE>(key); // NOLINT(performance-no-int-to-ptr): opaque key
}

std::shared_ptr<ChildProcess> HandleTable::FindProcess(HANDLE handle)
{
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end())
        return nullptr;
    const auto* process = std::get_if<std::shared_ptr<ChildProcess>>(&it->second);
    return process != nullptr ? *process : nullptr;
}

std::optional<HandleObject> HandleTable::Remove(HANDLE handle)
{
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end())
        return std::nullopt;
    HandleObject object = std::move(it->second);
    objects_.erase(it);
    return object;
}

} // namespace process_internal
