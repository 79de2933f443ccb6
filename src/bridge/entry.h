#pragma once

namespace solvarine {

// The whole process: --version, the data directory, start-up, the periodic tasks, the command
// loop and shutdown. Returns the exit status.
int runProcess(int argc, char** argv);

}  // namespace solvarine
