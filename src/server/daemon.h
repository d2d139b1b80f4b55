// Detaching from the terminal, and telling the operator how start-up ended: a start that
// fails says so and ends with a failing status, also when it failed after detaching.
#pragma once

// Forks twice: the process that goes on is detached from the terminal and is no session
// leader. The original process waits until that one reports (MaStartReady or MaStartFailed)
// and exits with its status, printing its message. When it cannot fork it carries on in the
// foreground.
void MaDaemonize();

// The site serves: in daemon mode the pid file is written with this process's id and the
// waiting process exits 0.
void MaStartReady();

// Start-up cannot go on: the reason is logged and shown on standard error (by the waiting
// process in daemon mode), and the process exits with `status` (1 when it is not 1 to 255).
[[noreturn]] void MaStartFailed(int status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
