#!/usr/bin/env python3
# Writes the seed corpus of mpv_chunk_fuzz: the containers a host hands back, made here
# byte by byte (generated files; run again after changing this script).
import os
import zlib

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "mpv_state_fuzz", "version3.xml"), "rb") as f:
    state = f.read()
with open(os.path.join(here, "mpv_state_fuzz", "version1.xml"), "rb") as f:
    legacy_text = f.read()

def kelz(length, packed):
    return (b"KELZ " + str(length).encode()).ljust(16, b" ") + packed

def counted(data):
    return str(len(data)).encode() + b" " + data

unique_id = str(0x4D4F7A33).encode()
program = counted(b"Warm") + counted(legacy_text)
packed = zlib.compress(state + b"\0")

files = {
    "kelz_state": kelz(len(state) + 1, packed),
    "kelz_zero_length": kelz(0, packed),
    "kelz_disagreeing_length": kelz(len(state), packed),
    "legacy_bank": b"MPV" + unique_id + b" 1 0\nprog " + counted(program) + b"\nprog " + counted(counted(b"Untitled 2") + counted(b"")) + b"\nend\n",
    "legacy_preset": b"MPV" + unique_id + b" " + program,
    "plain_state": state,
    # The audio port's container: big-endian total length, "Chunk Data", the text.
    "port_chunk_data": (14 + len(b"<mpv-state/>")).to_bytes(4, "big") + b"Chunk Data<mpv-state/>",
}

folder = os.path.join(here, "mpv_chunk_fuzz")
os.makedirs(folder, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
