/*
 * Hands the command line and the standard streams to runHostCommand; its result becomes the exit
 * status.
 */
#include "HostCommands.h"

#include <iostream>

int main (int argc, char** argv)
{
    return velmarin::host::runHostCommand (argc, argv, std::cout, std::cerr);
}
