#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ (run again after a change)."""
import hashlib
import os

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def rec(seed, end=b"\n"):
    return hashlib.sha3_256(seed).hexdigest().encode() + end


# argfilter: byte 0 debug level, then NUL-separated arguments
put("argfilter", "plain", b"\x00-d\x00--gui\x00hello world")
put("argfilter", "tab", b"\x02x\ty")
put("argfilter", "utf8", b"\x01\xc3\xa9t\xc3\xa9\x00")
put("argfilter", "space-del-ctl", b"\x00 \x7f\x1f\x01\x80\xff")
put("argfilter", "empty-args", b"\x00\x00\x00")

# audit_format: 2 bytes of buffer size, then dir, cwd, message ("0..." joins
# the next part after a NUL), then the arguments
put("audit_format", "plain", b"\x00\x08/opt/qev/\x00/home/u\x00QEV Error: x\x00-d\x00a b")
put("audit_format", "escapes", b"\x40\x00/opt/q\"ev/\x00/h\\\x1b\x00m\xc3\xa9\x00\x01\x00\"q\"")
put("audit_format", "nul-in-value", b"\x10\x00/opt\x00x\x000nul\x00after\x00arg")
put("audit_format", "many-args", b"\x00\x00/opt/qev/\x00/\x00m\x00" + b"\x00".join(b"arg-%d" % i for i in range(400)))
put("audit_format", "long-field", b"\x00\x00" + b"\x1b" * 3000 + b"\x00cwd\x00msg\x00a")

# stringcat: limit (2 bytes, high bit of byte 1 = 2048), status flag, parts
put("stringcat", "join", b"\x00\x80\x00/opt/app/\x00lib\x0064\x00")
put("stringcat", "exact-2048", b"\x00\x80\x01\xff\x20a\x00")
put("stringcat", "over-2048", b"\x00\x80\x01\xff\x20a\x00b\x00")
put("stringcat", "empty-list", b"\x00\x80\x00\x00")
put("stringcat", "small-limit", b"\x05\x00\x00abc\x00def\x00")
put("stringcat", "empty-strings", b"\x00\x80\x00\x00\x00x\x00")

# sigload: whole signature files
three = rec(b"a") + rec(b"b") + rec(b"c")
put("sigload", "empty", b"")
put("sigload", "one", rec(b"one"))
put("sigload", "three", three)
put("sigload", "same-bucket", rec(b"x") + rec(b"x"))
put("sigload", "uppercase", rec(b"u").upper())
put("sigload", "crlf", rec(b"a", b"\r\n") + rec(b"b", b"\r\n"))
put("sigload", "no-final-lf", three[:-1])
put("sigload", "trailing-lf", three + b"\n")
put("sigload", "nul-terminator", rec(b"n", b"\x00"))

# asctohex: key texts
put("asctohex", "key64", b"3f9c2a7be1d04c6f8a5b93e2d7c1f06a4b8e2d9c71a3f5e0b6d48c2a9f1e7b3d")
put("asctohex", "odd", b"3f9c2")
put("asctohex", "upper", b"FFff0aA0")
put("asctohex", "empty", b"")
put("asctohex", "junk", b"zz\xff\x80-- ")

# makepath: byte 0 bit 0 = relative, then the path below the root
put("makepath", "nested", b"\x00a/b/c")
put("makepath", "under-file", b"\x00f/x")
put("makepath", "is-file", b"\x00f")
put("makepath", "exists", b"\x00d")
put("makepath", "through-link", b"\x00l/x/y/")
put("makepath", "relative", b"\x01rel/x")
put("makepath", "doubled", b"\x00a//b///c")
put("makepath", "long-name", b"\x00" + b"n" * 300 + b"/x")

# launcher_mode: invocation paths
for name, p in [("cmdline", b"/opt/app/cqev"), ("gui", b"./qev"), ("remote", b"/opt/app/cqev-remote"),
                ("bare", b"cqev"), ("root-gui", b"/qev"), ("doubled", b"a//qev"),
                ("six-char", b"/opt/x/abcd/launch"), ("empty", b"")]:
    put("launcher_mode", name, p)

# findtool: program name, NUL, the caller's PATH
put("findtool", "system", b"gzip\x00/usr/local/bin:/usr/bin:/bin")
put("findtool", "planted-first", b"gzip\x00/tmp:/usr/bin")
put("findtool", "relative", b"tar\x00.::bin:")
put("findtool", "missing", b"no-such-tool\x00/usr/bin")
put("findtool", "no-path", b"tar")
put("findtool", "long-entry", b"tar\x00/" + b"d" * 5000 + b":/usr/bin")

# launcher_lists: byte 0 = GUI flag, env entries, "--", arguments
put("launcher_lists", "gui-sudo", b"\x01DISPLAY=:0\x00SUDO_USER=alice\x00HOME=/root\x00DISPLAY2=x\x00--\x00-d\x00x")
put("launcher_lists", "gui-xauth", b"\x01XAUTHORITY=/tmp/x\x00USER=root\x00--")
put("launcher_lists", "gui-empty-sudo", b"\x01SUDO_USER=\x00NOEQUALS\x00--\x00a\tb\x00")
put("launcher_lists", "cmdline", b"\x00PATH=/bin\x00=odd\x00--\x00-dd\x00\xc3\xa9")

# wrapper_options: the wrapper's command line
put("wrapper_options", "launcher-line",
    b"/opt/app/lib64/cqev64\x00/opt/app/lib64/cqev64\x00--localCmdDir=/home/u\x00--starttime=5\x00-d\x00x")
put("wrapper_options", "rewrites", b"/a/lib64/cqev64\x00-dd\x00--nodep\x00--startUpUserName=\x00--startUpUserName=alice\x00--startUpUserNameXbob")
put("wrapper_options", "gui-unpriv", b"/a/lib64/cqev64\x00--gui-ish\x00--unpriv\x00--clean\x00-ds\x00-rs")
put("wrapper_options", "filtered", b"/a/lib64/cqev64\x00a\tb\x00\xff\xfe")

# wrapper_env: inherited environments
put("wrapper_env", "path-local", b"PATH=/usr/local/bin\x00local=1\x00usr=2\x00bin=3\x00P=4\x00TH=5\x00HOME=/root\x00TERM=x\x00MANPATH=/m")
put("wrapper_env", "no-path", b"HOME=/\x00NOEQ\x00=empty")
put("wrapper_env", "two-paths", b"PATH=/a\x00PATH=/b\x00a=1")
put("wrapper_env", "empty", b"")

# origin: signature files over 64 "a" and a line feed under the key of seed
# 0x42 * 32 (fuzz_origin.cpp)
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey  # noqa: E402

genuine = Ed25519PrivateKey.from_private_bytes(b"\x42" * 32).sign(b"a" * 64 + b"\n").hex().encode() + b"\n"
other = b"0" * 128 + b"\n"
put("origin", "genuine", genuine)
put("origin", "second-of-two", other + genuine)
put("origin", "five-lines", other * 4 + genuine)
put("origin", "no-line-feed", genuine[:-1])
put("origin", "upper-case", genuine.upper())
put("origin", "empty", b"")
put("origin", "untrusted", other)
