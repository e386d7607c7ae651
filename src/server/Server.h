// The server process: banner, listening socket, the console watcher and the orderly stop.
#pragma once

#include <signal.h>

#include <atomic>

#include "server/Options.h"

// 1 while the server runs; the console watcher clears it once.
extern std::atomic<int> ServerRunning;

// Reads one number from standard input, whatever it is, and clears ServerRunning.
void ConsoleProc();

// Waits for SIGTERM or SIGINT, which every other thread blocks, and clears ServerRunning.
void SignalProc(const sigset_t* signals);

// Runs the server until it is stopped; the process's exit status.
int RunServer(const Options& options);
