#pragma once

#include <cstdint>
#include <functional>

// The UI thread runs the window; workers hand window work over to it and wait.
using TThreadProcedure = std::function<void()>;

class TThread
{
public:
    // Runs `procedure` on the UI thread and returns once it has run. Called on the UI thread it
    // runs at once. Whatever escapes the procedure is raised again in the caller. The UI thread
    // must never wait for a worker, or the two would wait for each other.
    static void Synchronize(std::nullptr_t thread, const TThreadProcedure& procedure);

    // Runs `procedure` on the UI thread later and returns at once, also on the UI thread. What
    // escapes the procedure is dropped.
    static void Queue(std::nullptr_t thread, TThreadProcedure procedure);

    // Lets the UI thread take hand-overs; the runtime calls it once, on that thread, when the
    // application object exists.
    static void StartHandOvers();

    // Lets tests act between two hand-overs: called on the UI thread right after each hand-over
    // from a worker has run. Set and cleared on the UI thread only.
    static void SetHandOverObserver(std::function<void()> observer);
};

// The kernel's id of the calling thread.
std::uint32_t GetCurrentThreadId();

// The id of the thread that started the program and runs the message loop, recorded while the
// runtime initialises.
extern const std::uint32_t MainThreadID;

// Pauses the calling thread.
void Sleep(std::uint32_t milliseconds);
