# A stand-in for whatever holds the lock port in a start-up test: it answers the notify
# interface the way the row under test needs, or not at all.
import json, os, socket, sys, threading, time

port, mode = int(sys.argv[1]), sys.argv[2]
watch = int(sys.argv[3]) if len(sys.argv) > 3 else 0
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(16)
print("ready", flush=True)

answers = {
    "console": {"ok": True, "app": "MERIDOKA", "pid": 4242, "kind": "console", "win": False},
    "foreign": {"ok": True, "app": "OTHER", "pid": 4242, "kind": "window", "win": False},
    "badpid": {"ok": True, "app": "MERIDOKA", "pid": "4242; rm -rf /", "kind": "window", "win": False},
    "stale": {"ok": True, "app": "MERIDOKA", "pid": watch, "kind": "window", "win": False},
}

def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False

if mode == "stale":
    def watcher():
        while alive(watch):
            time.sleep(0.05)
        os._exit(0)
    threading.Thread(target=watcher, daemon=True).start()

held = []
while True:
    c, _ = srv.accept()
    if mode == "silent":
        # When the probe connected: the test measures the wait from here.
        print("accepted %.3f" % time.time(), flush=True)
        held.append(c)
        continue
    c.settimeout(2)
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(4096)
            if not chunk:
                break
            data += chunk
        body = json.dumps(answers[mode]).encode()
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    except OSError:
        pass
    c.close()
