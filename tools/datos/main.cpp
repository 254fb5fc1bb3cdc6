/*
 * Hands the arguments after the program name to runProgram.
 */
#include "datos.h"

int main(int argc, char** argv) { return kamo::datos::runProgram(std::vector<std::string>(argv + 1, argv + argc)); }
