// panelui's start-up, main loop and shutdown.
#pragma once

// The whole life of the daemon; returns its exit status.
int panelui_main(int argc, char **argv);
