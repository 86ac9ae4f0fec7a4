#include "mixd_main_ctx.h"

int main(int argc, char **argv)
{
    return mixd_main(argc, argv);
}
