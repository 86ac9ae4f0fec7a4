/*
 * Entry point: runs pllset_main and returns its exit status.
 */
#include "pllset.h"

int main(int argc, char **argv)
{
    return pllset_main(argc, argv);
}
