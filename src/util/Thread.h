// Starts the server's threads: detached, each running one piece of work to its end.
#pragma once

#include <functional>

// Runs `work` on a new detached thread. False when no thread could be started: the work is
// then dropped with everything it captured, so a caller that must go on without the thread
// keeps its own references and hands them on itself.
bool StartThread(std::function<void()> work);
