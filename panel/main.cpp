#include <cstdio>

int main(int, char **argv)
{
    std::printf("usage: %s [options]\n", argv[0]);
    return 0;
}
