#pragma once

// Turns SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl+C) into a close request for the main
// form, as its close button would make it: a run going is stopped and its tools ended before
// the program exits. Called once on the UI thread, once the application object exists. A
// signal this process was started ignoring (nohup) stays ignored.
void CloseMainFormOnTerminationSignals();
