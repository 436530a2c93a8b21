"""survey() against the tool's `survey --format json`."""

import json

import pytest

import fenwhistle_dat
from conftest import run_tool


def test_survey_equals_the_tools_json(sample_archive):
    expected = json.loads(run_tool("survey", sample_archive, "--format", "json").stdout)
    stats = fenwhistle_dat.survey(sample_archive)
    assert stats == expected
    assert list(stats) == list(expected)
    assert stats["region_count"] == 8 and len(stats["samples"]) == stats["terrain_type_count"] > 0
    assert all(list(s) == list(e) for s, e in zip(stats["samples"], expected["samples"]))
    assert fenwhistle_dat.survey(str(sample_archive)) == expected
    assert fenwhistle_dat.survey(fenwhistle_dat.open(sample_archive)) == expected


def test_survey_counts_every_terrain_texture_of_every_region(sample_archive):
    dat = fenwhistle_dat.open(sample_archive)
    samples = []
    for file_id in dat.files:  # ascending; the survey visits ids in the directory map's own order
        if file_id >> 24 == 0x13:
            region = fenwhistle_dat.Region.unpack(dat.get_file(file_id))
            for desc in region["terrain_info"]["land_surfaces"]["tex_merge"]["terrain_desc"]:
                tex = desc["terrain_tex"]
                samples.append({"terrain_type": desc["terrain_type"],
                                **{k: tex[k] for k in ("min_vert_bright", "max_vert_bright", "min_vert_saturate",
                                                       "max_vert_saturate", "min_vert_hue", "max_vert_hue")}})
    surveyed = fenwhistle_dat.survey(dat)["samples"]
    assert len(surveyed) == len(samples)
    assert sorted(surveyed, key=lambda s: sorted(s.items())) == sorted(samples, key=lambda s: sorted(s.items()))


def test_survey_of_a_missing_archive_raises(tmp_path):
    with pytest.raises(fenwhistle_dat.DatError) as raised:
        fenwhistle_dat.survey(tmp_path / "absent.dat")
    assert raised.value.kind == "PathError"
