/*
 * Hands the command line to the bridge and returns its result as the exit status.
 */
#include "bridge/entry.h"

int main(int argc, char** argv) { return solvarine::runProcess(argc, argv); }
