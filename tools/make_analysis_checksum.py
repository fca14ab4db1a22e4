#!/usr/bin/env python3
"""zlib's CRC-32 (start value 0) of the stored engine input of water, the value the analysis's input
checksum must give: python3 tools/make_analysis_checksum.py"""
import pathlib
import zlib

path = pathlib.Path(__file__).resolve().parent.parent / "model/analysis/tests/data/analysis/water_input.txt"
print(zlib.crc32(path.read_bytes(), 0))
