#!/usr/bin/env python3
"""Regenerates the seed corpora in fuzz/corpus/ from packets and files built the
way the PLCs, the instrument and the program produce them.

    fuzz/make_seeds.py BUILD_DIR     (a build with -DTRIMBENCH_FUZZ=ON)
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def packet(code, payload=b"", r1=0x5A, r2=0xC3):
    return bytes([code, r1, r2, code ^ r1 ^ r2]) + payload


def f32(*values):
    return b"".join(struct.pack("<f", v) for v in values)


def reads(*chunks, control=0):
    """Link-target framing: [control][length][bytes] per read event."""
    out = b""
    for c in chunks:
        if isinstance(c, tuple):
            control, c = c
        out += bytes([control, len(c)]) + c
        control = 0
    return out


def link_seeds():
    greeting_target = packet(0xFA, bytes([1, 2, 0, 11, 7]) + struct.pack("<I", 100123) + bytes([0]))
    greeting_service = packet(0xFA, bytes([1, 1, 0, 3]))
    check = packet(0x00, bytes([0x53]))
    clock = packet(0x10, bytes([21, 12, 26, 14, 5, 9]))
    identity = packet(0x20, struct.pack("<I", 100123) + bytes([0x00, 0x1A, 0xAB, 0xFF, 0x12, 0x34]))
    io = packet(0x55, struct.pack("<H", 0x00FF) + bytes([0x0F])
                + b"".join(f32(4.0 + i) + bytes([0, i % 4]) for i in range(8)) + f32(4.0, 20.0) + bytes(2))
    io = io[:63].ljust(63, b"\0")
    table = packet(0x64, f32(*([1.0] * 16), 0.0, 0.0))
    dodi = packet(0x30, bytes([0xFF, 0x00, 0, 0, 0, 0, 0, 0]))
    com = packet(0x40, bytes([1, 1, 1, 1, 0, 0, 0, 0]))
    sd = packet(0x41, bytes([1]))
    simple = [packet(0x11, bytes([0])), packet(0x21, bytes([0xA5])), packet(0x60, bytes([1, 1])),
              packet(0x61, bytes([1])), packet(0x62, f32(4.0) + bytes([1])), packet(0x63, bytes([1, 2])),
              packet(0x65, bytes([1])), packet(0x66, bytes([0xFF, 0xFF])), packet(0xFF, bytes([0x20]))]

    put("fuzz_target_link", "greeting_check", reads(greeting_target, check))
    put("fuzz_target_link", "test_run", reads((0x01, identity), dodi, com, sd, (0x10, table), packet(0x65, bytes([1]))))
    put("fuzz_target_link", "panel", reads((0x04, io), clock, packet(0x63, bytes([1, 2])), table))
    put("fuzz_target_link", "dialog", reads((0x08, clock), identity, packet(0x21, bytes([0xA5]))))
    put("fuzz_target_link", "replies", reads(*simple))
    put("fuzz_target_link", "two_in_one_read", reads(greeting_target + check, io[:20], io[20:]))
    put("fuzz_target_link", "oversized", reads(io + io + io[:80]))
    put("fuzz_service_link", "greeting_check", reads(greeting_service, check))
    put("fuzz_service_link", "rig_codes", reads((0x01, packet(0x66, bytes([1, 0]))), packet(0x66, bytes([0x80, 0x01]))))
    put("fuzz_service_link", "bad", reads(packet(0x00, bytes([0x52])), packet(0x20, bytes(10)), b"\x00\x01"))


def clx_seeds():
    echo = bytes(160)  # the instrument echoes every byte honestly
    for op in range(17):
        # quantity, operation, then arguments as "near range" doubles and small ints
        args = bytes([0, 0x10, 0x27, 0, 0x88, 0x13, 2, 1, 0])
        put("fuzz_clx_exchange", "op%02d" % op, bytes([op % 3, op]) + args + echo)
    # a reply that differs in its data bytes: 0x80.. answers with the next byte
    put("fuzz_clx_exchange", "measure_reply", bytes([0, 1, 1, 2]) + bytes(6) + b"".join(bytes([0x80, b]) for b in [0, 0, 0x40, 0x41, 0x81]) + echo)
    put("fuzz_clx_exchange", "silent", bytes([1, 0]) + b"\xff" * 8)


def c_interface_seeds():
    # create, then every export on the live handle, release, the same on the released one
    calls_live = b"".join(bytes([0x20, i, 0, 0]) + bytes([0x20] * 12) for i in range(79))
    calls_released = b"".join(bytes([0x20, i, 1, 0]) + bytes([0x20] * 12) for i in range(0, 79, 3))
    put("fuzz_c_interface", "all_live", bytes([0x00]) + calls_live)
    put("fuzz_c_interface", "release_then_reuse", bytes([0x00, 0x10, 0x00]) + calls_released + bytes([0x00]) + calls_released)
    put("fuzz_c_interface", "odd_handles", b"".join(bytes([0x20, i, k, 7]) + bytes(12) for i in range(79) for k in (2, 3, 4)))


def text_seeds(build):
    tmp = os.path.join(build, "fuzz", "seed_files")
    os.makedirs(tmp, exist_ok=True)
    subprocess.run([os.path.join(build, "fuzz", "fuzz_seed_writer"), tmp], check=True)
    ini = open(os.path.join(tmp, "settings.ini"), "rb").read()
    put("fuzz_settings", "settings_utf8", b"\x00" + ini)
    put("fuzz_settings", "settings_cp1251", b"\x00" + ini.decode("utf-8").replace("\n", "\r\n").encode("cp1251"))
    put("fuzz_settings", "settings_quoted", b"\x00" + b'[connections]\r\nTarget = "10.0.0.5"\r\n; note\r\nComm=0x3\r\n')
    put("fuzz_settings", "digest", b"\x01" + b"0123456789abcdef0123456789abcdef\n")
    put("fuzz_settings", "digest_bad", b"\x01" + b"0123456789ABCDEF0123456789abcdef")
    put("fuzz_settings", "digest_crlf", b"\x01" + b"0123456789abcdef0123456789abcdef\r\n")
    put("fuzz_settings", "digest_cr", b"\x01" + b"0123456789abcdef0123456789abcdef\r")
    for name in ("neutral.tromcal", "adjusted.tromcal"):
        put("fuzz_calibration_file", name, open(os.path.join(tmp, name), "rb").read())
    for i, t in enumerate(["00:1A:AB:FF:12:34", " 00 : 1a : ab : ff : 12 : 34 ", '"00":"1A":AB:FF:12:34:', "FFFFFFFF:0:0:0:0:0"]):
        put("fuzz_mac_identity", "mac%d" % i, b"\x00" + t.encode())
    put("fuzz_mac_identity", "identity", b"\x01" + "100123\x000\x001A\x00171\x00255\x0018\x0052".encode())
    put("fuzz_mac_identity", "identity_hex", b"\x01" + "$FFFFFFFF\x000x1A\x00-1\x00256\x00 7\x00x\x00".encode())


def workbook_seeds(build):
    put("fuzz_workbook_template", "report_base.xlsx", open(os.path.join(build, "tools", "report_base.xlsx"), "rb").read())
    # the smallest workbook the loader takes, stored uncompressed so mutations reach the XML
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>',
        "_rels/.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
        '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain" Target="calcChain.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": '<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
        '<row r="2"><c r="B2" t="s"><v>0</v></c><c><f>B2*2</f><v>0</v></c></row><row><c r="AA3"><v>1.5</v></c></row></sheetData></worksheet>',
        "xl/calcChain.xml": '<?xml version="1.0"?><calcChain xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><c r="C2" i="1"/></calcChain>',
    }
    def package(parts):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
            for name, text in parts.items():
                z.writestr(name, text)
        return buf.getvalue()

    put("fuzz_workbook_template", "minimal_stored.xlsx", package(parts))
    # What fuzzing found: the sheet's own relationship typed as the calculation chain (refused now).
    rels = parts["xl/_rels/workbook.xml.rels"].replace(
        'Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"',
        'Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain"')
    put("fuzz_workbook_template", "found_sheet_typed_calcchain.xlsx", package(dict(parts, **{"xl/_rels/workbook.xml.rels": rels})))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    shutil.rmtree(CORPUS, ignore_errors=True)
    link_seeds()
    clx_seeds()
    c_interface_seeds()
    text_seeds(build)
    workbook_seeds(build)


if __name__ == "__main__":
    main()
