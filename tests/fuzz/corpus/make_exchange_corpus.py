#!/usr/bin/env python3
# Writes the seed corpora of exchange_reader_fuzz and exchange_import_fuzz: exchange
# documents with every kind of element, plain and gzip-compressed, and a few damaged
# ones. Generated files; run again after changing this script.
import gzip
import os

HEAD = ('<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n'
        '<!DOCTYPE mellora-3-exchange-file SYSTEM "mellora-3-exchange-file.dtd">\n'
        '<mellora-3-exchange-file version="2" appversionmaj="3" appversionmin="1" appversionrev="4">\n')
TAIL = '</mellora-3-exchange-file>'


def sound(kind, name, ident, check, source, patch="Instrument 7"):
    return (f'<{kind} name="{name}" id="{ident}" check-presence-on-import = "{check}"  is-selected = "true">\n'
            f'<source>{source}</source>\n<patch-id ref="{patch}"/>\n<patch-name>Piano</patch-name>\n'
            '<author>Ann &amp; Bob</author>\n<comment></comment>\n<copyright>(c)</copyright>\n'
            '<creation-date>2003-05-07T02:00:00Z</creation-date>\n<modification-date></modification-date>\n'
            f'</{kind}>\n')


def patch(name, ident, subpatch, source, body="", used=""):
    return (f'<patch name="{name}" id="{ident}" check-presence-on-import = "false" '
            f'is-subpatch = "{subpatch}" is-selected = "true">\n<source>{source}</source>\n'
            '<num-inputs>0</num-inputs>\n<num-outputs>2</num-outputs>\n<author>Ann</author>\n'
            '<comment/>\n<copyright/>\n<creation-date>2020-01-02T03:04:05Z</creation-date>\n'
            f'<modification-date/>\n<presets>{body}</presets>\n<default-preset-id ref="Preset 3"/>\n'
            '<midilinks></midilinks>\n<folders></folders>\n<subpatches></subpatches>\n'
            f'<subpatches-used>{used}</subpatches-used>\n</patch>\n')


full = (HEAD
        + patch("Piano", "Instrument 7", "false", '#include "tone_stack"\n  tone_stack\tT\n',
                sound("preset", "Warm", "Preset 3", "false", "volume 30"),
                '<patch-id ref="Library 5"/>')
        + patch("Tone Stack", "Library 5", "true", "module tone_stack(in, out)\n")
        + '<folder name="Bank" id="Folder 40" type="PatchFolder" is-selected = "true">\n'
        + sound("preset", "Cold", "Preset 4", "false", "volume 10")
        + sound("midilink", "Wheel", "MidiLink 2", "false", "cc1 tremolo")
        + '<folder name="Inner" id="Folder 41" type="Unknown" is-selected = "false">\n</folder>\n</folder>\n'
        + '<module name="Wah" id="Module 2" is-selected = "true">\n<category>L</category>\n'
        + '<presets></presets>\n<midilinks></midilinks>\n<folders></folders>\n</module>\n'
        + '<performance name="Gig" id="Performance 4" is-selected = "true" polyphony = "16" '
        + 'pitch-wheel-range = "2" >\n<fx-preset-name>fx</fx-preset-name>\n<fx-preset-source/>\n'
        + '<fx-midi-name/>\n<fx-midi-source/>\n<instrument-id>Instrument 7</instrument-id>\n'
        + '<preset-id>Preset 3</preset-id>\n<midi-link-id>MidiLink 2</midi-link-id>\n</performance>\n'
        + patch("Piano", "Instrument 8", "false", "module piano(out)\n").replace(
            'check-presence-on-import = "false"', 'check-presence-on-import = "true"')
        + TAIL)

files = {
    "full.xml": full.encode(),
    "full.mx3": gzip.compress(full.encode(), mtime=0),
    "future.xml": full.replace('appversionmaj="3"', 'appversionmaj="4"').encode(),
    "old.mx3": gzip.compress(full.replace('appversionrev="4"', 'appversionrev="3"').encode(), mtime=0),
    "cut.mx3": gzip.compress(full.encode(), mtime=0)[:300],
    "names.xml": (HEAD + sound("preset", "&quot;Q&apos; &lt;&amp;&gt; '); DROP TABLE Preset;--",
                               "Preset 1", "false", "x") + TAIL).encode(),
    "entities.xml": b'<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaa">]><d>&a;</d>',
}

base = os.path.dirname(os.path.abspath(__file__))
for target in ("exchange_reader_fuzz", "exchange_import_fuzz"):
    folder = os.path.join(base, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
