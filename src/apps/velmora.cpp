// The `velmora` command.
#include "velmora/cli/dispatcher.h"

int main(int argc, char** argv) { return velmora::cli::main(argc, argv); }
