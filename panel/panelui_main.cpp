#include "main.h"

int main(int argc, char **argv)
{
    return panelui_main(argc, argv);
}
