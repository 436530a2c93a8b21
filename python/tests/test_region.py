"""Region.unpack against the tool's `region` JSON, and decompress_lrs."""

import json
import math
import struct

import pytest

import fenwhistle_dat
from conftest import run_tool

# The record fields stored as binary64; every other float field is binary32.
DOUBLE_FIELDS = {"zero_time_of_year", "tick_size", "light_tick_size"}


class Number:
    """A JSON number kept as its text, so that comparisons see exactly what the tool wrote."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return f"Number({self.text})"


def load_json(text):
    return json.loads(text, parse_int=Number, parse_float=Number)


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def assert_same_float(value, expected, key, path):
    """`value` (from Python) is the float the tool wrote as `expected`: the shortest text that reads
    back as the same binary32 (or, for DOUBLE_FIELDS, binary64) value; non-finite ones as strings."""
    assert type(value) is float, path
    if isinstance(expected, str):
        assert expected in ("NaN", "inf", "-inf"), path
        assert (math.isnan(value) if expected == "NaN" else value == float(expected)), path
        return
    written = float(expected.text)
    if key in DOUBLE_FIELDS:
        assert value == written, path
    else:
        assert f32(value) == value, f"{path}: not a binary32 value"
        assert f32(written) == value, f"{path}: {value!r} vs {expected.text}"


def assert_same(value, expected, key="", path="$"):
    """Recursively: the same keys in the same order, the same nesting, the same values."""
    if isinstance(expected, dict):
        assert type(value) is dict, path
        assert list(value) == list(expected), path
        for k in expected:
            assert_same(value[k], expected[k], k, f"{path}.{k}")
    elif isinstance(expected, list):
        assert type(value) is list and len(value) == len(expected), path
        for i, (v, e) in enumerate(zip(value, expected)):
            assert_same(v, e, key, f"{path}[{i}]")
    elif type(value) is float:
        assert_same_float(value, expected, key, path)
    elif isinstance(expected, Number):
        assert type(value) is int and str(value) == expected.text, f"{path}: {value!r} vs {expected.text}"
    else:
        assert type(value) is type(expected) and value == expected, f"{path}: {value!r} vs {expected!r}"


@pytest.fixture(scope="module")
def dat(sample_archive):
    return fenwhistle_dat.open(sample_archive)


def test_unpack_equals_the_tools_region_json(dat, sample_archive):
    tool_regions = load_json(run_tool("region", sample_archive).stdout)
    assert len(tool_regions) == 8
    parts_seen = set()
    for expected in tool_regions:
        file_id = int(expected.pop("file_id"), 16)  # the tool writes ids as hex text
        region = fenwhistle_dat.Region.unpack(dat.get_file(file_id))
        assert_same(region, expected, path=f"{file_id:#010x}")
        assert region["id"] == file_id
        parts_seen.add(tuple(region[k] is None for k in ("sound_info", "scene_info", "sky_info", "region_misc")))
    # The sample's Regions cycle through every optional part present and absent.
    assert len(parts_seen) >= 3


def test_the_comparison_catches_a_changed_value(dat, sample_archive):
    expected = load_json(run_tool("region", sample_archive, "0x13000001").stdout)[0]
    del expected["file_id"]
    region = fenwhistle_dat.Region.unpack(dat.get_file(0x13000001))
    table = region["land_defs"]["land_height_table"]
    table[7] = math.nextafter(table[7], math.inf)
    with pytest.raises(AssertionError):
        assert_same(region, expected)
    region = fenwhistle_dat.Region.unpack(dat.get_file(0x13000001))
    region["sky_info"]["tick_size"] = f32(region["sky_info"]["tick_size"] + 1e-3)
    with pytest.raises(AssertionError):
        assert_same(region, expected)


def test_unpack_reads_any_bytes_like_object_and_ignores_trailing_bytes(dat):
    data = dat.get_file(0x13000002)
    region = fenwhistle_dat.Region.unpack(data)
    for form in (bytearray(data), memoryview(data), data + b"\x00" * 9):
        assert fenwhistle_dat.Region.unpack(form) == region
    with pytest.raises(TypeError):
        fenwhistle_dat.Region.unpack("text")


def test_region_names_are_decoded_text(dat):
    names = [fenwhistle_dat.Region.unpack(dat.get_file(i))["region_name"] for i in sorted(dat.files) if i >> 24 == 0x13]
    assert all(type(n) is str for n in names)
    assert any(not n.isascii() for n in names)


def test_decompress_lrs_inverts_the_stored_form(dat):
    compressed = [e for e in dat.files.values() if e.is_compressed]
    assert compressed
    for entry in compressed[:50]:
        raw = dat.read_file_data(entry.offset, entry.size)
        out = fenwhistle_dat.decompress_lrs(raw)
        assert type(out) is bytes
        assert out == dat.get_file(entry.id)
        assert len(out) == int.from_bytes(raw[:4], "little")
        assert fenwhistle_dat.decompress_lrs(bytearray(raw)) == out


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"", b""),  # shorter than the size prefix: returned as is
        (b"\x05\x00\x00", b"\x05\x00\x00"),
        (b"\x00\x00\x00\x00", b""),  # declares nothing
        (b"\x03\x00\x00\x00\x00", b""),  # declares 3 bytes, no tokens follow: shorter output
    ],
    ids=["empty", "three-bytes", "zero-size", "no-tokens"],
)
def test_decompress_lrs_edge_cases(data, expected):
    assert fenwhistle_dat.decompress_lrs(data) == expected


def test_decompress_lrs_of_damaged_input_never_fails(dat):
    entry = next(e for e in dat.files.values() if e.is_compressed and e.size > 16)
    raw = bytearray(dat.read_file_data(entry.offset, entry.size))
    full = fenwhistle_dat.decompress_lrs(bytes(raw))
    for cut in range(4, len(raw)):
        # A cut token stream decodes to a prefix of the whole output.
        out = fenwhistle_dat.decompress_lrs(bytes(raw[:cut]))
        assert full.startswith(out) and len(out) < len(full), cut
    raw[0:4] = (0xFFFFFFFF).to_bytes(4, "little")  # a size no input can produce
    assert len(fenwhistle_dat.decompress_lrs(bytes(raw))) <= 17 * len(raw)
