"""Small network roles for the transparent-mode test, each printing one word to compare.

  serve-tcp HOST PORT TAG     accept connections, greet each with TAG
  serve-udp HOST PORT TAG     answer each datagram with TAG
  tcp HOST PORT               connect; print the greeting or the error's name
  udp HOST PORT               send one datagram; print the answer or the error's name
  serve-tproxy HOST PORT TAG  take TCP and UDP that TPROXY hands over, answer each with TAG,
                              UDP from the address it was sent to
  gid-and-term FILE           write our Gid line to FILE, then append TERM when SIGTERM comes
  caps FILE                   write our effective and ambient capabilities to FILE
  from-config                 the role and arguments are the list "probe" of the JSON on stdin
                              (as the core launcher hands the configuration over); none: exit"""
import errno
import json
import os
import struct
import threading
import signal
import socket
import sys
import time

role, args = sys.argv[1], sys.argv[2:]
if role == "from-config":
    if sys.argv[2:] != []:
        sys.exit("from-config takes no arguments")
    given = json.load(sys.stdin).get("probe", [])
    if not given:
        sys.exit(0)
    role, args = given[0], given[1:]

IP_TRANSPARENT, IP_RECVORIGDSTADDR, IPV6_TRANSPARENT, IPV6_RECVORIGDSTADDR = 19, 20, 75, 74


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
elif role == "serve-tproxy":
    host, port, tag = args[0], int(args[1]), args[2].encode()
    v6 = family(host) == socket.AF_INET6
    level = socket.IPPROTO_IPV6 if v6 else socket.IPPROTO_IP

    def transparent(kind):
        s = socket.socket(family(host), kind)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(level, IPV6_TRANSPARENT if v6 else IP_TRANSPARENT, 1)
        if v6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        return s

    listener = transparent(socket.SOCK_STREAM)
    listener.bind((host, port))
    listener.listen(16)
    datagrams = transparent(socket.SOCK_DGRAM)
    datagrams.setsockopt(level, IPV6_RECVORIGDSTADDR if v6 else IP_RECVORIGDSTADDR, 1)
    datagrams.bind((host, port))

    def answer_datagrams():
        while True:
            _, ancillary, _, peer = datagrams.recvmsg(512, 256)
            for _, _, data in ancillary:
                # sockaddr_in(6): family, port, [flow info,] address
                to_port = struct.unpack("!H", data[2:4])[0]
                to = socket.inet_ntop(family(host), data[8:24] if v6 else data[4:8])
                reply = transparent(socket.SOCK_DGRAM)
                reply.bind((to, to_port))
                reply.sendto(tag, peer)
                reply.close()

    threading.Thread(target=answer_datagrams, daemon=True).start()
    print("ready", flush=True)
    while True:
        c, _ = listener.accept()
        c.sendall(tag)
        c.close()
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
elif role == "caps":
    with open(args[0], "w") as f:
        f.write("".join(l for l in open("/proc/self/status") if l.startswith(("CapEff:", "CapAmb:"))))
elif role == "gid-and-term":
    out = args[0]
    signal.signal(signal.SIGTERM, lambda *_: (open(out, "a").write("TERM\n"), sys.exit(0)))
    gid = [l for l in open("/proc/self/status") if l.startswith("Gid:")][0]
    with open(out, "w") as f:
        f.write(gid)
    while True:
        time.sleep(1)
