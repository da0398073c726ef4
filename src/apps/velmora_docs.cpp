// `velmora-docs`: opens the documentation page.
#include "velmora/cli/commands.h"

int main() { return velmora::cli::open_docs(); }
