#include "pllsteer.h"

int main(int argc, char **argv)
{
    return pllsteer_main(argc, argv);
}
