#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists the code points whose UTS #46 processing differs between the
system's ICU and today's IdnaMappingTable: the tables of uts46_update.cc.

    python3 derive_uts46_update.py [ICU major, default 72]

Today's table is the one in the Python `idna` package (its uts46data module
is IdnaMappingTable.txt as data; idna 3.13 carries Unicode 17.0). The ICU
side is the system's libicuuc, asked through its C API with the URL
Standard's options, one code point at a time after a "q" (a letter that no
combining mark composes with, so a mark is not a leading one). Only code
points that this ICU's Unicode version assigns are compared: a newer
character is unknown to its normalization data, so no table can mend it.

Each line: code point, ICU's verdict, today's (V valid, M mapped to the code
points shown, I ignored, X disallowed). Run with ICU 72 against Unicode 17.0
(on 2026-12-17) it printed the Georgian capitals U+10A0..10C5, U+04C0,
U+2132, U+2183, the five CJK compatibility ideographs (all X -> M),
U+1E9E (M to "ss" -> M to U+00DF),
U+115F, U+1160, U+17B4, U+17B5, U+180E, U+2061..2063, U+206A..206F,
U+3164, U+FFA0, U+1D173..1D17A (X -> I), and U+1806 (X -> V): 72 lines.
"""
import bisect
import ctypes
import sys

import idna.uts46data as table

MAJOR = sys.argv[1] if len(sys.argv) > 1 else "72"
icu = ctypes.CDLL("libicuuc.so." + MAJOR)


def function(name, restype, *argtypes):
    f = getattr(icu, name + "_" + MAJOR)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


class Info(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int16), ("isTransitionalDifferent", ctypes.c_int8),
                ("reservedB3", ctypes.c_int8), ("errors", ctypes.c_uint32),
                ("reservedI2", ctypes.c_int32), ("reservedI3", ctypes.c_int32)]


open_uts46 = function("uidna_openUTS46", ctypes.c_void_p, ctypes.c_uint32,
                      ctypes.POINTER(ctypes.c_int))
to_unicode = function("uidna_nameToUnicodeUTF8", ctypes.c_int32, ctypes.c_void_p,
                      ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                      ctypes.POINTER(Info), ctypes.POINTER(ctypes.c_int))
char_type = function("u_charType", ctypes.c_int8, ctypes.c_int32)

# UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | nontransitional both ways, as
# url_host.cc opens it.
idna = open_uts46(0x4 | 0x8 | 0x10 | 0x20, ctypes.byref(ctypes.c_int(0)))
ERROR_DISALLOWED = 0x80


def icu_verdict(cp):
    source = ("q" + chr(cp)).encode()
    out = ctypes.create_string_buffer(64)
    info = Info(size=ctypes.sizeof(Info))
    n = to_unicode(idna, source, len(source), out, 64, ctypes.byref(info),
                   ctypes.byref(ctypes.c_int(0)))
    text = out.raw[:n].decode("utf-8", "replace")[1:]
    if info.errors & ERROR_DISALLOWED:
        return ("X", None)
    if text == "":
        return ("I", "")
    return ("V", None) if text == chr(cp) else ("M", text)


starts = [entry[0] for entry in table.uts46data]


def todays_verdict(cp):
    entry = table.uts46data[bisect.bisect_right(starts, cp) - 1]
    status = entry[1]
    if status in ("V", "D"):  # deviations stay as they are (nontransitional)
        return ("V", None)
    if status == "I":
        return ("I", "")
    return (status, entry[2] if status == "M" else None)


def shown(verdict):
    status, mapping = verdict
    return status + ("" if not mapping else " " + " ".join("%04X" % ord(c) for c in mapping))


for cp in range(0x80, 0x110000):
    if 0xD800 <= cp <= 0xDFFF or char_type(cp) == 0:  # surrogates, unassigned
        continue
    ours, todays = icu_verdict(cp), todays_verdict(cp)
    if ours != todays:
        print("%04X icu=%s today=%s" % (cp, shown(ours), shown(todays)))
