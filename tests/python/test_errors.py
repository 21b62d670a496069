"""Library errors become QuemError with code, name and message; bad paths raise TypeError."""

import pickle
import threading

import numpy as np
import pytest

import quem

READERS = [quem.read_measurement, quem.read_grid, quem.read_fringe]


@pytest.mark.parametrize("name, reader, code_name, message", [
    ("missing.dat", quem.read_measurement, "ERR_CANT_OPEN_FILE", ""),
    ("missing.dat", quem.read_grid, "ERR_CANT_OPEN_FILE", ""),
    ("missing.dat", quem.read_fringe, "ERR_CANT_OPEN_FILE", ""),
    ("cut_in_phase.dat", quem.read_measurement, "ERR_CORRUPT_DATA_FILE", ""),
    ("cut_in_header.dat", quem.read_measurement, "ERR_PREMATURE_EOF", ""),
    ("empty.dat", quem.read_measurement, "ERR_PREMATURE_EOF", ""),
    ("wrong_magic.dat", quem.read_measurement, "ERR_NOT_A_DATA_FILE", ""),
    ("full.dat", quem.read_grid, "ERR_NOT_A_DATA_FILE", 'Expected line 1 to be "! QUEMGRD"\n'),
    ("full.dat", quem.read_fringe, "ERR_NOT_A_DATA_FILE", 'Expected line 1 to be "! QUEMZFR"\n'),
])
def test_bad_files_raise_with_code_name_and_message(name, reader, code_name, message, fixtures,
                                                    capfd):
    with pytest.raises(quem.QuemError) as caught:
        reader(fixtures / name)
    error = caught.value
    assert error.name == code_name
    assert quem.error_name(error.code) == code_name
    assert error.message == message
    assert code_name in str(error) and error.function in str(error)
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.function, copy.code, copy.name, copy.message, str(copy)) == \
        (error.function, error.code, error.name, error.message, str(error))
    # The message went to the exception, not to the process's stderr.
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("path", [5, None, 1.5, ["a.dat"], bytearray(b"a.dat"), object()])
@pytest.mark.parametrize("call", [
    quem.read_measurement, quem.read_grid, quem.read_fringe,
    lambda p: quem.write_grid(p, {}, np.ones((1, 1), np.int32)),
    lambda p: quem.write_fringe(p, {}, [0.0, 0.0, 0.0]),
])
def test_a_path_that_is_not_text_raises_type_error(path, call):
    with pytest.raises(TypeError):
        call(path)


@pytest.mark.parametrize("path", ["a\0b.dat", b"a\0b.dat"])
def test_a_path_with_a_null_byte_raises_value_error(path):
    with pytest.raises(ValueError):
        quem.read_measurement(path)


def test_str_bytes_and_path_objects_name_the_same_file(fixtures):
    path = fixtures / "short.dat"
    reads = [quem.read_measurement(p) for p in (path, str(path), bytes(path))]
    for m in reads[1:]:
        assert m.header == reads[0].header
        np.testing.assert_array_equal(m.phase, reads[0].phase)


def test_a_name_beginning_with_a_byte_order_mark_is_a_narrow_file(fixtures, tmp_path,
                                                                  monkeypatch):
    name = b"\xff\xfename.dat"
    (tmp_path / "x").write_bytes(b"")  # the folder exists
    target = bytes(tmp_path) + b"/" + name
    with open(target, "wb") as out:
        out.write((fixtures / "short.dat").read_bytes())
    monkeypatch.chdir(tmp_path)
    assert quem.read_measurement(name).phase is not None


def test_threads_get_their_own_messages(fixtures, tmp_path):
    good = tmp_path / "good.grd"
    quem.write_grid(good, quem.read_measurement(fixtures / "short.dat"))
    bad = fixtures / "full.dat"  # not a grid file: one message per read
    rounds = 100
    results = {}

    def work(index):
        seen = []
        for _ in range(rounds):
            if index % 2:
                quem.read_grid(good)
                seen.append("")
            else:
                try:
                    quem.read_grid(bad)
                    seen.append("no error")
                except quem.QuemError as error:
                    seen.append(error.message)
        results[index] = seen

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for index in range(6):
        want = "" if index % 2 else 'Expected line 1 to be "! QUEMGRD"\n'
        assert results[index] == [want] * rounds, index
