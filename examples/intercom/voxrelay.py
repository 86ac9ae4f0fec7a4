#!/usr/bin/env python3
"""Receives mixd's voice-activity notifications on 127.0.0.1 of the network
namespace it runs in and hands them to the controller as lines on standard
output: first "port N" (the port to give mixd), then one line per datagram."""
import socket
import sys


def main():
    sk = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sk.bind(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0))
    print("port %d" % sk.getsockname()[1], flush=True)
    while True:
        data = sk.recv(2048)
        print(data.decode(errors="replace").replace("\n", " "), flush=True)


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
