/*
 * Runs the companion command named by the arguments on the standard streams and returns its result
 * as the process exit status.
 */
#include "CompanionCommands.h"

#include <iostream>

int main (int argc, char** argv)
{
    return velmarin::companion::runCompanionCommand (argc, argv, std::cout, std::cerr);
}
