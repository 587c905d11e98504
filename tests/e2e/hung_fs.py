# SPDX-License-Identifier: MIT
"""A mount that never answers a read, then a program that may use it.

    hung_fs.py MOUNTPOINT PROGRAM [ARG...]

Run it in a private mount namespace, as root: it mounts a FUSE file system at
MOUNTPOINT holding one file, "stuck.bin" (4096 bytes), whose names and
attributes are answered at once and whose reads are never answered, as on a
network mount whose server has gone. The server runs in a child process;
this process then becomes PROGRAM (keeping its process id). The mount ends
when the server is killed (with the program's process group). Where no FUSE
mount can be made, it says so on standard error and runs PROGRAM without.

It speaks the kernel's FUSE protocol on /dev/fuse itself, so no FUSE library
is needed."""
import ctypes
import errno
import os
import stat
import struct
import sys

LOOKUP, FORGET, GETATTR, OPEN, READ, STATFS, RELEASE = 1, 2, 3, 14, 15, 17, 18
FLUSH, INIT, OPENDIR, READDIR, RELEASEDIR, INTERRUPT, BATCH_FORGET = 25, 26, 27, 28, 29, 36, 42
NO_REPLY = {FORGET, BATCH_FORGET, INTERRUPT}
IN_HEADER = struct.Struct("<IIQQIIIHH")
OUT_HEADER = struct.Struct("<IiQ")
ROOT, FILE = 1, 2
FILE_NAME = b"stuck.bin"
FILE_SIZE = 4096


def attr(node):
    mode = (stat.S_IFDIR | 0o755) if node == ROOT else (stat.S_IFREG | 0o644)
    size = 0 if node == ROOT else FILE_SIZE
    nlink = 2 if node == ROOT else 1
    # ino, size, blocks, atime, mtime, ctime, the three nsec, mode, nlink,
    # uid, gid, rdev, blksize, flags
    return struct.pack("<QQQQQQIIIIIIIIII", node, size, (size + 511) // 512,
                       1700000000, 1700000000, 1700000000, 0, 0, 0, mode, nlink, 0, 0, 0,
                       4096, 0)


def answer(opcode, node, body):
    """(error, payload) for a request, or None to leave it unanswered."""
    if opcode in NO_REPLY or opcode == READ:
        return None
    if opcode == INIT:
        major, minor, readahead, _flags = struct.unpack_from("<IIII", body)
        # major, minor, max_readahead, flags, max_background,
        # congestion_threshold, max_write, time_gran, max_pages,
        # map_alignment, flags2, then unused words up to 64 bytes
        return 0, struct.pack("<IIIIHHIIHHI7I", 7, min(minor, 31), readahead, 0, 16, 12,
                              4096, 1, 1, 0, 0, *([0] * 7))[:64]
    if opcode == LOOKUP:
        if node == ROOT and body.rstrip(b"\0") == FILE_NAME:
            return 0, struct.pack("<QQQQII", FILE, 0, 3600, 3600, 0, 0) + attr(FILE)
        return -errno.ENOENT, b""
    if opcode == GETATTR:
        return 0, struct.pack("<QII", 3600, 0, 0) + attr(node)
    if opcode in (OPEN, OPENDIR):
        return 0, struct.pack("<QII", 0, 0, 0)
    if opcode in (FLUSH, RELEASE, RELEASEDIR):
        return 0, b""
    if opcode == READDIR:
        return 0, b""
    if opcode == STATFS:
        return 0, struct.pack("<QQQQQIIII6I", 1, 0, 0, 1, 0, 4096, 255, 4096, 0, *([0] * 6))
    return -errno.ENOSYS, b""


def serve(fd):
    while True:
        try:
            request = os.read(fd, 1 << 20)
        except OSError as error:
            if error.errno in (errno.EINTR, errno.ENOENT):
                continue
            return  # unmounted
        _length, opcode, unique, node, *_ = IN_HEADER.unpack_from(request)
        reply = answer(opcode, node, request[IN_HEADER.size:])
        if reply is None:
            continue
        error, payload = reply
        try:
            os.write(fd, OUT_HEADER.pack(OUT_HEADER.size + len(payload), error, unique) + payload)
        except OSError:
            pass


def main():
    mountpoint, program = sys.argv[1], sys.argv[2:]
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other" % fd
    MS_NOSUID, MS_NODEV = 2, 4
    if libc.mount(b"hungfs", mountpoint.encode(), b"fuse.hungfs", MS_NOSUID | MS_NODEV,
                  options.encode()) != 0:
        # The program runs all the same; the caller sees no mount there.
        sys.stderr.write("hung_fs: no mount: %s\n" % os.strerror(ctypes.get_errno()))
        os.execvp(program[0], program)
    if os.fork() == 0:
        serve(fd)
        os._exit(0)
    os.close(fd)
    os.execvp(program[0], program)


if __name__ == "__main__":
    main()
