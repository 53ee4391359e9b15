#include "command/dispatch.hpp"

int main(int argc, char** argv) { return zu::command::Main(argc, argv); }
