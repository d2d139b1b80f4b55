#include "main.h"

int MaMain(int argc, char** argv) { return 0; }
