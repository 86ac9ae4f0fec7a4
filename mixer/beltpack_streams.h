// beltpack-streams: listens for SAP announcements and prints the streams on
// the network (name, origin, address, format, age), follows their changes,
// or prints one session's SDP for a receiver that reads SDP files.
#pragma once

int beltpack_streams_main(int argc, char **argv);
