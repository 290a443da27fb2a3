#pragma once

// Turns SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C) into a close request for the main
// form, as its close button would make it: a run going is stopped and its tools ended before
// the program exits. A signal this process was started ignoring (nohup) stays ignored.

// From this call on the signals no longer end the program at once: each one is counted until
// the UI thread acts on it. Called first thing in main, before the toolkit or any thread
// exists, so that no moment of start-up is left to the signals' default action.
void CatchTerminationSignals();

// Called once on the UI thread, once the application object exists: every request counted so
// far, and every later one, closes the main form. A box open when a request comes (any modal
// window) is closed first, as its own close button would, so that the request is never held up
// by a box that no one is there to answer.
void CloseMainFormOnTerminationSignals();
