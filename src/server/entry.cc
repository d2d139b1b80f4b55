/*
 * Program entry: hands the arguments to MaMain and exits with its result.
 */
#include "main.h"

int main(int argc, char** argv) { return MaMain(argc, argv); }
