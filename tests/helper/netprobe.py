"""Small network roles for the transparent-mode test, each printing one word to compare.

  serve-tcp HOST PORT TAG     accept connections, greet each with TAG
  serve-udp HOST PORT TAG     answer each datagram with TAG
  tcp HOST PORT               connect; print the greeting or the error's name
  udp HOST PORT               send one datagram; print the answer or the error's name
  gid-and-term FILE           write our Gid line to FILE, then append TERM when SIGTERM comes"""
import errno
import os
import signal
import socket
import sys
import time

role, args = sys.argv[1], sys.argv[2:]


def family(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def error_name(e):
    return "timeout" if isinstance(e, socket.timeout) else errno.errorcode.get(e.errno, str(e))


if role in ("serve-tcp", "serve-udp"):
    host, port, tag = args[0], int(args[1]), args[2].encode()
    kind = socket.SOCK_STREAM if role == "serve-tcp" else socket.SOCK_DGRAM
    s = socket.socket(family(host), kind)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if family(host) == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((host, port))
    if kind == socket.SOCK_STREAM:
        s.listen(16)
    print("ready", flush=True)
    while True:
        if kind == socket.SOCK_STREAM:
            c, _ = s.accept()
            c.sendall(tag)
            c.close()
        else:
            _, peer = s.recvfrom(512)
            s.sendto(tag, peer)
elif role in ("tcp", "udp"):
    host, port = args[0], int(args[1])
    kind = socket.SOCK_STREAM if role == "tcp" else socket.SOCK_DGRAM
    s = socket.socket(family(host), kind)
    s.settimeout(3)
    try:
        s.connect((host, port))
        if kind == socket.SOCK_DGRAM:
            s.send(b"query")
        print(s.recv(64).decode())
    except OSError as e:
        print(error_name(e))
elif role == "gid-and-term":
    out = args[0]
    signal.signal(signal.SIGTERM, lambda *_: (open(out, "a").write("TERM\n"), sys.exit(0)))
    gid = [l for l in open("/proc/self/status") if l.startswith("Gid:")][0]
    with open(out, "w") as f:
        f.write(gid)
    while True:
        time.sleep(1)
