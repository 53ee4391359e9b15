#pragma once

namespace zu::command {
// Runs the program: logging, command table, dispatch. Returns the exit status.
int Main(int argc, char** argv);
}  // namespace zu::command
