"""The configuration of a private headless PipeWire daemon, as the tests and
the benches run one: the modules every such daemon needs, then the given ones,
driven by a dummy driver, its clock at a fixed quantum or PipeWire's own.

As a program (for the shell benches): daemon_conf.py QUANTUM|default, the
extra modules on standard input, the configuration on standard output."""
import sys

HEAD = """context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 48000%s
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 80 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
"""

TAIL = """]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
"""


def daemon_conf(modules, quantum=None):
    """The configuration with `modules` (text, one or more `{ name = ... }`
    entries) after the common ones; `quantum` frames a cycle, or None for
    PipeWire's own."""
    clock = "" if quantum is None else "".join(
        "\n    default.clock.%s = %d" % (k, quantum) for k in ("quantum", "min-quantum", "max-quantum"))
    return HEAD % clock + modules.rstrip("\n") + "\n" + TAIL


if __name__ == "__main__":
    q = sys.argv[1] if len(sys.argv) > 1 else "default"
    sys.stdout.write(daemon_conf(sys.stdin.read(), None if q == "default" else int(q)))
