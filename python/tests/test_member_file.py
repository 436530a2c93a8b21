"""DatDatabase.open(id): a member as a read-only, seekable binary file object whose reads give the
bytes get_file gives, stored files read piecewise through the chain view, compressed ones decoded
on the first read; it works wherever io.BufferedIOBase does."""

import hashlib
import io
import random
import shutil

import pytest

import fenwhistle_dat


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """An archive with a stored file of many blocks, a compressed one, a text file and an empty one,
    written by the module itself: {name: id} and its path."""
    rng = random.Random(5)
    text = "".join(f"line {i}: {'é' * (i % 5)}\n" for i in range(500)).encode()
    files = {
        0x06000001: {"data": rng.randbytes(300_000), "compressed": False},
        0x06000002: {"data": bytes(range(256)) * 900, "compressed": True},
        0x06000003: {"data": text, "compressed": False},
        0x06000004: {"data": b"", "compressed": False},
    }
    path = tmp_path_factory.mktemp("members") / "members.dat"
    fenwhistle_dat.build(path, files, block_size=1024)
    return path, {file_id: given["data"] for file_id, given in files.items()}


@pytest.fixture
def dat(archive):
    with fenwhistle_dat.open(archive[0]) as db:
        yield db


@pytest.mark.parametrize("file_id", [0x06000001, 0x06000002], ids=["stored", "compressed"])
def test_slices_at_random_offsets_equal_get_file_slices(dat, file_id):
    whole = dat.get_file(file_id)
    assert dat.files[file_id].is_compressed == (file_id == 0x06000002)
    rng = random.Random(file_id)
    with dat.open(file_id) as member:
        for _ in range(300):
            # Offsets and lengths across block boundaries (1020 bytes of payload a block), past the end too.
            offset = rng.randrange(len(whole) + 50)
            length = rng.choice([0, 1, 3, 1019, 1020, 1021, 4096, rng.randrange(30_000)])
            assert member.seek(offset) == offset
            assert member.read(length) == whole[offset:offset + length]
            assert member.tell() == offset + len(whole[offset:offset + length])
            buffer = bytearray(length)
            member.seek(offset)
            n = member.readinto(buffer)
            assert buffer[:n] == whole[offset:offset + length]
        member.seek(0)
        assert member.read() == whole
        assert member.read() == b""


def test_seek_from_the_current_position_and_the_end(dat, archive):
    whole = archive[1][0x06000001]
    member = dat.open(0x06000001)
    assert member.seek(-10, io.SEEK_END) == len(whole) - 10
    assert member.read() == whole[-10:]
    member.seek(100)
    assert member.seek(50, io.SEEK_CUR) == 150
    assert member.read(5) == whole[150:155]
    assert (member.readable(), member.seekable(), member.writable()) == (True, True, False)
    for bad in [lambda: member.seek(-1), lambda: member.seek(0, 3)]:
        with pytest.raises(ValueError):
            bad()
    with pytest.raises(io.UnsupportedOperation):
        member.write(b"x")


def test_it_works_wherever_a_buffered_binary_file_does(dat, archive, tmp_path):
    contents = archive[1]
    member = dat.open(0x06000003)
    assert isinstance(member, io.BufferedIOBase)
    with io.TextIOWrapper(member, encoding="utf-8") as text:
        assert text.read() == contents[0x06000003].decode()
    with dat.open(0x06000003) as member:
        assert list(member) == contents[0x06000003].splitlines(keepends=True)
    for file_id in (0x06000001, 0x06000002, 0x06000004):
        out = io.BytesIO()
        with dat.open(file_id) as member:
            shutil.copyfileobj(member, out, 7000)
        assert out.getvalue() == contents[file_id]
        with dat.open(file_id) as member:
            assert hashlib.file_digest(member, "sha256").digest() == hashlib.sha256(contents[file_id]).digest()


def test_use_after_close_raises_value_error(archive):
    db = fenwhistle_dat.open(archive[0])
    stored, compressed = db.open(0x06000001), db.open(0x06000002)
    assert compressed.read(10) == archive[1][0x06000002][:10]  # decoded already
    db.close()
    for member in (stored, compressed):
        with pytest.raises(ValueError):
            member.read(10)
    member = fenwhistle_dat.open(archive[0]).open(0x06000001)
    member.close()
    assert member.closed
    with pytest.raises(ValueError):
        member.read()


def test_opening_a_missing_id_or_a_wrong_argument(dat):
    with pytest.raises(KeyError) as raised:
        dat.open(0x06000099)
    assert isinstance(raised.value, fenwhistle_dat.MissingFileError)
    assert "0x06000099" in str(raised.value)
    for bad in ["x.dat", -1, 2**32, 1.5, None]:
        with pytest.raises(TypeError, match=r"^open\(\): id must be an int from 0 to 0xFFFFFFFF$"):
            dat.open(bad)


def test_a_damaged_chain_raises_at_the_read_with_the_id(archive, tmp_path):
    data = bytearray(archive[0].read_bytes())
    with fenwhistle_dat.open(archive[0]) as db:
        entry = db.files[0x06000001]
    # The first block links far past the end of the archive.
    data[entry.offset:entry.offset + 4] = (len(data) + 10_000).to_bytes(4, "little")
    with fenwhistle_dat.open(bytes(data)) as db:
        with pytest.raises(fenwhistle_dat.DatError) as expected:
            db.get_file(0x06000001)
        member = db.open(0x06000001)  # nothing is read yet
        with pytest.raises(fenwhistle_dat.DatError) as raised:
            member.read(10)
        assert (raised.value.id, raised.value.kind, str(raised.value)) == (0x06000001, expected.value.kind,
                                                                          str(expected.value))
