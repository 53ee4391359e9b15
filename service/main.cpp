#include "cli/cli.hpp"

int main(int argc, char** argv) { return zu::service::cli::Main(argc, argv); }
