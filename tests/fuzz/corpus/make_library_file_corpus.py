#!/usr/bin/env python3
# Writes the seed corpus of library_file_fuzz: edit scripts for the fuzzer's own library
# file (see the target's header comment), and one whole file that is not a library.
# Generated files; run again after changing this script.
import os
import struct

def edits(*pairs):
    return b"".join(struct.pack(">I", offset)[1:] + bytes([xor]) for offset, xor in pairs)

files = {
    "intact": b"\x00",
    "page_size": b"\x00" + edits((16, 0x7F)),
    "page_count": b"\x00" + edits((31, 0x05)),
    "schema_page": b"\x00" + edits((100, 0xFF), (4000, 0x20), (4090, 0x01)),
    "data_pages": b"\x00" + edits((5000, 0x80), (9000, 0x41), (20000, 0x10), (40000, 0x04)),
    "cut_at_half": b"\x01\x80\x00",
    "cut_and_edited": b"\x01\xF0\x00" + edits((8200, 0xFF)),
    "text_file": b"\x02Mellora presets\nPiano 1\n",
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "library_file_fuzz")
os.makedirs(folder, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
