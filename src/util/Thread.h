// Starts detached threads the way every thread procedure of the server is started.
#pragma once

using ThreadProc = void (*)(void* argument);

// Runs proc(argument) on a new detached thread; false when the thread could not be started.
bool StartThread(ThreadProc proc, void* argument);
