"""Stream announcements (SAP datagrams with SDP text) from the simulated devices.

With --sap SECONDS every device announces its stream to 239.255.255.255:9875 every SECONDS
(TTL 1, from its own address; devices on loopback announce nothing to the group).

Control route:
  POST /sap/announce {ip, kind?, count?, to?, port?, seed?, first?}
      sends `count` (default 1, at most 100000) announcements of one kind from the device,
      to the SAP group or to to:port; answers {"sent", "refused", "to"}. Kinds:
        announce   IPv4 origin, payload type "application/sdp", the device's stream
        deletion   the same with the deletion flag; the SDP text is the origin line only
        ipv6       an IPv6 origin (fd00::<device address>)
        auth       two words of authentication data before the payload type
        notype     no payload type: the SDP text follows the header
        cut        the header cut short (5 bytes)
        many       `count` different sessions from the device (session ids first..first+count-1,
                   `first` default 1)
        random     `count` datagrams of random bytes, 0-1200 long (seeded by `seed`)

Destinations are those events.py allows: loopback, link-local, or the group from a device
that is not on loopback, so nothing leaves the machine or the test network.
"""

import ipaddress
import random
import socket
import struct

from simulator import SimError

GROUP = "239.255.255.255"
PORT = 9875
KINDS = ("announce", "deletion", "ipv6", "auth", "notype", "cut", "many", "random")
MAX_COUNT = 100000


def sdp(device, session_id=1, version=1):
    config = device.config
    return ("v=0\r\n"
            "o=- %d %d IN IP4 %s\r\n"
            "s=%s stream %d\r\n"
            "c=IN IP4 239.69.%d.%d/32\r\n"
            "t=0 0\r\n"
            "m=audio 5004 RTP/AVP 98\r\n"
            "a=rtpmap:98 L24/48000/2\r\n"
            "a=ptime:1\r\n" % (session_id, version, config.ip, config.name, session_id,
                               int(config.ip.split(".")[2]), int(config.ip.split(".")[3]))).encode("utf-8")


def packet(device, kind, session_id=1):
    """One announcement of the kind (not "random") from the device."""
    ip = ipaddress.IPv4Address(device.config.ip)
    flags, origin, auth, ptype, body = 0x20, ip.packed, b"", b"application/sdp\0", sdp(device, session_id)
    if kind == "deletion":
        flags |= 0x04
        body = body.split(b"\r\n")[1] + b"\r\n"
    elif kind == "ipv6":
        flags |= 0x10
        origin = ipaddress.IPv6Address("fd00::" + str(ip)).packed
    elif kind == "auth":
        auth = b"\x10\x00\x00\x00AUTH"
    elif kind == "notype":
        ptype = b""
    header = struct.pack("!BBH", flags, len(auth) // 4, (session_id * 7919) & 0xffff) + origin + auth
    if kind == "cut":
        return header[:5]
    return header + ptype + body


def _allowed(device_ip, to_ip):
    try:
        to, own = ipaddress.IPv4Address(to_ip), ipaddress.IPv4Address(device_ip)
    except ValueError:
        return False
    if to.is_loopback or to in ipaddress.IPv4Network("169.254.0.0/16"):
        return True
    return str(to) == GROUP and not own.is_loopback


def send(device, datagrams, to_ip, port):
    """Sends the datagrams from the device's address; (sent, refused)."""
    if not _allowed(device.config.ip, to_ip) or not 0 < port < 65536:
        return 0, len(datagrams)
    sent = refused = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        try:
            sock.bind((device.config.ip, 0))
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(device.config.ip))
        except OSError:
            return 0, len(datagrams)
        for data in datagrams:
            try:
                sock.sendto(data, (to_ip, port))
                sent += 1
            except OSError:
                refused += 1
    return sent, refused


def _announce(sim, req):
    device = sim.device(req.param("ip"))
    kind = req.param("kind", "announce")
    if kind not in KINDS:
        raise SimError(400, "kind must be one of %s" % ", ".join(KINDS))
    try:
        count = int(req.param("count", 1))
        port = int(req.param("port", PORT))
        seed = int(req.param("seed", 1))
        first = int(req.param("first", 1))
    except (TypeError, ValueError):
        raise SimError(400, "count, port and seed must be numbers")
    if not 1 <= count <= MAX_COUNT:
        raise SimError(400, "count must be 1 to %d" % MAX_COUNT)
    to = str(req.param("to", GROUP))
    if not _allowed(device.config.ip, to) or not 0 < port < 65536:
        raise SimError(400, "%s:%d is not a destination on this machine or the test network" % (to, port))
    if kind == "many":
        datagrams = [packet(device, "announce", first + i) for i in range(count)]
    elif kind == "random":
        rng = random.Random(seed)
        datagrams = [bytes(rng.getrandbits(8) for _ in range(rng.randint(0, 1200))) for _ in range(count)]
    else:
        datagrams = [packet(device, kind)] * count
    sent, refused = send(device, datagrams, to, port)
    return 200, {"sent": sent, "refused": refused, "to": "%s:%d" % (to, port)}


def add_arguments(parser):
    parser.add_argument("--sap", type=float, default=0, metavar="SECONDS",
                        help="every device announces its stream to the SAP group every SECONDS")


def install(sim, options):
    sim.hooks.add_route("POST", "/sap/announce", _announce)
    interval = getattr(options, "sap", 0) or 0
    if interval > 0:
        def tick(s):
            for device in s.devices():
                if not ipaddress.IPv4Address(device.config.ip).is_loopback:
                    send(device, [packet(device, "announce")], GROUP, PORT)
        sim.hooks.every("sap", interval, tick)
