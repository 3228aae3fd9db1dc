#!/usr/bin/env python3
"""A static HTTP server for the sync benchmarks: serves a folder with range
requests (Range "bytes=N-" guarded by If-Range against an ETag), sends file
bodies with sendfile, appends "path status bytes-sent" to a log per request,
and can cut the first answer for a path after a given byte offset:

    range_server.py ROOT LOG [--cut /path:OFFSET]...

Prints "port N" once it listens."""
import http.server
import os
import sys
import threading

root, log = sys.argv[1], sys.argv[2]
cuts = {}
args = sys.argv[3:]
while args:
    if args[0] == "--cut":
        path, offset = args[1].rsplit(":", 1)
        cuts[path] = int(offset)
        args = args[2:]
    else:
        sys.exit("unknown argument " + args[0])
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, status, sent):
        with lock, open(log, "a") as out:
            out.write("%s %d %d\n" % (self.path, status, sent))

    def do_GET(self):
        path = os.path.join(root, self.path.split("?")[0].lstrip("/"))
        if ".." in self.path or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.record(404, 0)
            return
        st = os.stat(path)
        size = st.st_size
        etag = '"%x-%x"' % (st.st_mtime_ns, size)
        start, status = 0, 200
        asked = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        if asked.startswith("bytes=") and asked.endswith("-") and if_range in (None, etag):
            start = int(asked[6:-1])
            if start >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                self.record(416, 0)
                return
            status = 206
        self.send_response(status)
        self.send_header("Content-Length", str(size - start))
        self.send_header("ETag", etag)
        self.send_header("Accept-Ranges", "bytes")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Connection", "close")
        self.end_headers()
        end = size
        with lock:
            cut = cuts.pop(self.path, None)
        if cut is not None:
            end = max(start, min(size, cut))
        sent = 0
        with open(path, "rb") as f:
            try:
                while start + sent < end:
                    n = self.connection.sendfile(f, start + sent, end - start - sent)
                    if n == 0:
                        break
                    sent += n
            except OSError:
                pass
        self.record(status, sent)
        self.close_connection = True


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
