/*
 * Passes the command line to FilterMain, which ends the process itself.
 */
#include "driver/filter.h"

int main(int argc, char** argv) { FilterMain(argc, argv); }
