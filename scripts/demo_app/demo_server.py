#!/usr/bin/env python3
"""A small local update server for the demo and the benchmarks: one release,
on 127.0.0.1 only.

Serves the release metadata at /api/client/bootstrap/latest, the release file
at /download/<name>, and accepts issue reports at /api/client/errors (printed
to standard output). Picks a free port and writes it to --port-file.
"""

import argparse
import hashlib
import http.server
import json
import os
import sys


def build_metadata(release_path, version, artifact_type):
    digest = hashlib.sha256()
    with open(release_path, "rb") as release:
        for chunk in iter(lambda: release.read(1 << 20), b""):
            digest.update(chunk)
    name = os.path.basename(release_path)
    return {
        "status": "ok",
        "release": {
            "version": version,
            "sha256": digest.hexdigest(),
            "size": os.path.getsize(release_path),
            "download_url": "/download/" + name,
            "artifact_type": artifact_type,
            "target_filename": "Tresk.exe",
            "required_update": False,
            "update_message": "",
        },
    }


def make_handler(release_path, metadata):
    release_route = metadata["release"]["download_url"]
    metadata_body = json.dumps(metadata, ensure_ascii=False).encode("utf-8")

    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "DemoUpdateServer/1.0"

        def log_message(self, fmt, *args):
            sys.stdout.write("demo-server: " + (fmt % args) + "\n")
            sys.stdout.flush()

        def _send(self, status, body, content_type):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/api/client/bootstrap/latest":
                self._send(200, metadata_body, "application/json")
            elif path == release_route:
                with open(release_path, "rb") as release:
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(os.path.getsize(release_path)))
                    self.end_headers()
                    self.wfile.flush()
                    self.connection.sendfile(release)
            else:
                self._send(404, b'{"status": "not_found"}', "application/json")

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            if self.path.split("?", 1)[0] == "/api/client/errors":
                sys.stdout.write("demo-server: issue report " + body.decode("utf-8", "replace") + "\n")
                self._send(200, b'{"status": "ok"}', "application/json")
            else:
                self._send(404, b'{"status": "not_found"}', "application/json")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--release", required=True, help="the zip archive to serve")
    parser.add_argument("--version", default="1.0.0")
    parser.add_argument("--artifact-type", default="zip", choices=["exe", "zip", "7z"])
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    metadata = build_metadata(args.release, args.version, args.artifact_type)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.release, metadata))
    with open(args.port_file + ".tmp", "w") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    sys.stdout.write("demo-server: listening on http://127.0.0.1:%d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
