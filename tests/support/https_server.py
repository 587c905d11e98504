#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A scripted HTTPS server on 127.0.0.1 for tests.

    https_server.py --cert CERT --key KEY --routes ROUTES.json --log LOG.jsonl

Listens on a port chosen by the OS and prints "PORT <n>" on standard output
once it accepts connections. Runs until it receives SIGTERM.

ROUTES.json:
    {"routes": {"/path": ROUTE, "/path?query": ROUTE, ...}, "default": ROUTE}
A request is matched on its path with query first, then on its path alone,
then falls to "default" (404 when there is none). ROUTE fields, all optional:
    "status"          status code (200)
    "headers"         {"Name": "value"} sent as given
    "body"            text body (UTF-8)
    "body_base64"     binary body
    "body_file"       body read from this file
    "body_repeat"     the body repeated this many times
    "content_length"  the Content-Length to announce (default: the body size)
    "behaviour"       how to misbehave:
        "reset_mid_body"   send half the body, wait half a second, then reset
                           the connection
        "short_body"       announce content_length (or twice the body size),
                           send the body, then close cleanly
        "never_answer"     read the request and never answer
        "stall_mid_body"   send half the body, then send nothing more and
                           keep the connection open (a stalled download)
        "chunked"          chunked transfer coding, no Content-Length
        "close_delimited"  no Content-Length: the body ends when the
                           connection closes
        "endless"          no Content-Length (unless content_length is
                           given): the body is sent again and again until
                           the client goes away
In header values and text bodies "{port}" stands for the server's port, so a
redirect may point at "https://localhost:{port}/next" (the certificate holds
both localhost and 127.0.0.1).

LOG.jsonl receives one JSON line per request when it has been read
    {"kind": "request", "method", "path", "host", "headers": {lower-case: value}}
and one when its answer has ended
    {"kind": "done", "path", "bytes_sent", "complete"}
"""

import argparse
import base64
import http.server
import json
import os
import signal
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address, handler, context, routes, log_path):
        super().__init__(address, handler)
        self.ssl_context = context
        self.routes = routes
        self.log_path = log_path
        self.log_lock = threading.Lock()

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that stalls or refuses the certificate holds up nobody else.
        try:
            tls = self.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass

    def log(self, entry):
        line = json.dumps(entry) + "\n"
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(line)
                log.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def substitute(self, text):
        return text.replace("{port}", str(self.server.server_address[1]))

    def find_route(self):
        routes = self.server.routes.get("routes", {})
        if self.path in routes:
            return routes[self.path]
        bare = self.path.split("?", 1)[0]
        if bare in routes:
            return routes[bare]
        return self.server.routes.get("default", {"status": 404, "body": "not found"})

    def body_of(self, route):
        if "body_base64" in route:
            body = base64.b64decode(route["body_base64"])
        elif "body_file" in route:
            with open(route["body_file"], "rb") as source:
                body = source.read()
        else:
            body = self.substitute(route.get("body", "")).encode("utf-8")
        return body * int(route.get("body_repeat", 1))

    def do_GET(self):
        self.server.log({
            "kind": "request",
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host", ""),
            "headers": {name.lower(): value for name, value in self.headers.items()},
        })
        route = self.find_route()
        behaviour = route.get("behaviour", "")
        if behaviour == "never_answer":
            threading.Event().wait()
            return
        sent = 0
        complete = False
        body = self.body_of(route)
        try:
            sent, complete = self.answer(route, behaviour, body)
        except (ssl.SSLError, OSError):
            pass
        self.close_connection = True
        self.server.log({"kind": "done", "path": self.path, "bytes_sent": sent,
                         "complete": complete})

    def answer(self, route, behaviour, body):
        self.send_response(int(route.get("status", 200)))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, self.substitute(str(value)))
        if behaviour == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif behaviour == "close_delimited":
            pass
        elif behaviour == "endless":
            if "content_length" in route:
                self.send_header("Content-Length", str(route["content_length"]))
        elif behaviour == "short_body":
            self.send_header("Content-Length", str(route.get("content_length", 2 * len(body))))
        else:
            self.send_header("Content-Length", str(route.get("content_length", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()

        sent = 0
        if behaviour == "chunked":
            step = 16384
            for start in range(0, len(body), step):
                piece = body[start:start + step]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.flush()
                sent += len(piece)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return sent, True
        if behaviour == "endless":
            piece = body or b" "
            try:
                while True:
                    self.wfile.write(piece)
                    sent += len(piece)
            except (ssl.SSLError, OSError):
                return sent, False  # the client went away
        if behaviour == "stall_mid_body":
            half = body[:len(body) // 2]
            self.wfile.write(half)
            self.wfile.flush()
            self.server.log({"kind": "stalled", "path": self.path, "bytes_sent": len(half)})
            threading.Event().wait()
        if behaviour == "reset_mid_body":
            half = body[:len(body) // 2]
            self.wfile.write(half)
            self.wfile.flush()
            # A reset discards what the client has not read yet; give it the
            # head and the first half before the connection breaks.
            time.sleep(0.5)
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
            return len(half), False
        step = 65536
        for start in range(0, len(body), step):
            piece = body[start:start + step]
            self.wfile.write(piece)
            sent += len(piece)
        self.wfile.flush()
        return sent, behaviour != "short_body"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0,
                        help="listen on this port instead of one the OS chooses")
    args = parser.parse_args()

    with open(args.routes, encoding="utf-8") as source:
        routes = json.load(source)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    server = Server(("127.0.0.1", args.port), Handler, context, routes, args.log)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
