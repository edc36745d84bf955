/*
 * Hands all of start-up to quorvelMain and returns its result as the exit code.
 */
#include "startup.h"

int main(int argc, char** argv)
{
    return quorvelMain(argc, argv);
}
