"""Checks the library the page checks preload into Chromium (no_netlink.c): in a process that
preloads it, a routing netlink socket cannot be opened, while other netlink sockets and the
sockets a page's requests use (TCP and UDP, IPv4 and IPv6, Unix) open as before.

usage: no_netlink_check.py <library>
"""

import os
import subprocess
import sys

PROBE = r"""
import errno, socket
NETLINK_ROUTE, NETLINK_KOBJECT_UEVENT = 0, 15
def opens(*args):
    try:
        socket.socket(*args).close()
        return "opens"
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno))
print(opens(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_ROUTE))
print(opens(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_ROUTE))
print(opens(socket.AF_NETLINK, socket.SOCK_RAW, NETLINK_KOBJECT_UEVENT))
print(opens(socket.AF_INET, socket.SOCK_STREAM))
print(opens(socket.AF_INET, socket.SOCK_DGRAM))
print(opens(socket.AF_INET6, socket.SOCK_STREAM))
print(opens(socket.AF_UNIX, socket.SOCK_STREAM))
"""


def answers(preload):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    if preload:
        env["LD_PRELOAD"] = preload
    out = subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True, check=True)
    return out.stdout.split()


def main():
    library = os.path.abspath(sys.argv[1])
    plain = answers(None)
    preloaded = answers(library)
    # Without the library every socket opens here (IPv6 aside, which the machine may lack).
    expected = ["EAFNOSUPPORT", "EAFNOSUPPORT"] + plain[2:]
    ok = plain[:2] == ["opens", "opens"] and preloaded == expected and preloaded[3] == "opens"
    print("without the library:", " ".join(plain))
    print("with the library:   ", " ".join(preloaded))
    if not ok:
        print("expected with the library:", " ".join(expected))
        sys.exit(1)


if __name__ == "__main__":
    main()
