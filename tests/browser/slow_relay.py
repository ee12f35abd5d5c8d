#!/usr/bin/env python3
"""A slow phone network for the browser tests: a TCP relay that carries the browser's connections
to the program from the phone's address, at a paced rate shared by all connections of a direction.

Every socket it holds has small kernel buffers (SO_RCVBUF / SO_SNDBUF), so that neither side's
kernel swallows a body at loopback speed: the browser's bytes move on only as fast as the relay
reads them, and the relay reads and writes blocks of BLOCK bytes no faster than the rate.

Usage: slow_relay.py --target PORT [--rate BYTES_PER_S] [--down-rate BYTES_PER_S] [--source IP]
Prints "port N" once it listens on 127.0.0.1:N; on stdin's end (or SIGTERM) it stops. Each closed
connection is reported on stderr with the bytes it carried each way.
"""
import argparse
import signal
import socket
import sys
import threading
import time

BLOCK = 1024
BUF = 4096  # the kernel doubles it and keeps its own floor


class Pace:
    """One direction's link: a send of n bytes waits its turn so that the total stays at rate."""

    def __init__(self, rate):
        self.rate = float(rate)
        self.lock = threading.Lock()
        self.next = time.monotonic()

    def take(self, n):
        if self.rate <= 0:
            return
        with self.lock:
            now = time.monotonic()
            start = max(now, self.next)  # no credit saved up while idle: no bursts
            self.next = start + n / self.rate
        wait = start - time.monotonic()
        if wait > 0:
            time.sleep(wait)


def small(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, BUF)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, BUF)


def pump(src, dst, pace, count, key):
    try:
        while True:
            data = src.recv(BLOCK)
            if not data:
                break
            pace.take(len(data))
            dst.sendall(data)
            count[key] += len(data)
    except OSError:
        pass
    finally:
        # One side ended: end both, as a network would drop the connection.
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def carry(client, args, up, down, seq):
    count = {'up': 0, 'down': 0}
    upstream = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    small(upstream)
    try:
        upstream.bind((args.source, 0))
        upstream.connect(('127.0.0.1', args.target))
    except OSError as e:
        print(f'conn {seq}: upstream refused: {e}', file=sys.stderr, flush=True)
        client.close()
        upstream.close()
        return
    t0 = time.monotonic()
    a = threading.Thread(target=pump, args=(client, upstream, up, count, 'up'), daemon=True)
    b = threading.Thread(target=pump, args=(upstream, client, down, count, 'down'), daemon=True)
    a.start()
    b.start()
    a.join()
    b.join()
    client.close()
    upstream.close()
    print(f'conn {seq}: up {count["up"]} down {count["down"]} in {time.monotonic() - t0:.1f} s',
          file=sys.stderr, flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--target', type=int, required=True)
    p.add_argument('--rate', type=float, default=6 * 1024)
    p.add_argument('--down-rate', type=float, default=None)
    p.add_argument('--source', default='127.0.0.2')
    args = p.parse_args()
    up = Pace(args.rate)
    down = Pace(args.rate if args.down_rate is None else args.down_rate)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Set before listen, so that accepted sockets start with the small window.
    small(server)
    server.bind(('127.0.0.1', 0))
    server.listen(64)
    print('port', server.getsockname()[1], flush=True)

    def stop(*_):
        try:
            server.close()
        finally:
            import os
            os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=lambda: (sys.stdin.read(), stop()), daemon=True).start()

    seq = 0
    while True:
        try:
            client, _ = server.accept()
        except OSError:
            break
        small(client)
        seq += 1
        threading.Thread(target=carry, args=(client, args, up, down, seq), daemon=True).start()


if __name__ == '__main__':
    main()
