#include "beltpack_streams.h"

int main(int argc, char **argv)
{
    return beltpack_streams_main(argc, argv);
}
