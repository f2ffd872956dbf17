#!/usr/bin/env python3
# Writes the seed corpus of plugin_chunk_fuzz from the other readers' seeds: the first
# byte picks how the fuzz target hands the rest to setChunk (see the target).
import os

here = os.path.dirname(os.path.abspath(__file__))

def read(folder, name):
    with open(os.path.join(here, folder, name), "rb") as f:
        return f.read()

files = {
    "bank_kelz": b"\x00" + read("mpv_chunk_fuzz", "kelz_state"),
    "bank_early": b"\x00" + read("mpv_chunk_fuzz", "legacy_bank"),
    "preset_early": b"\x01" + read("mpv_chunk_fuzz", "legacy_preset"),
    "packed_version3": b"\x02" + read("mpv_state_fuzz", "version3.xml"),
    "packed_version2": b"\x02" + read("mpv_state_fuzz", "version2.xml"),
    "early_program_version1": b"\x03" + read("mpv_state_fuzz", "version1.xml"),
    "early_preset_version1": b"\x04" + read("mpv_state_fuzz", "version1.xml"),
}

folder = os.path.join(here, "plugin_chunk_fuzz")
os.makedirs(folder, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
